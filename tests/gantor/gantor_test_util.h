// Helpers of the GANTOR end-to-end tests: a sandbox with a library "d"
// holding the items, one PROC GANTOR step run by the tov command, the
// published status and system values, output data sets read back, and
// closed forms of the distributions the tests use for expected values.
#ifndef TOV_TESTS_GANTOR_TEST_UTIL_H
#define TOV_TESTS_GANTOR_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/tov_runner.h"
#include "tests/support/csv_table.h"

namespace gantor_test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An output data set read back.
using Table = tov::test::CsvTable;
using tov::test::ReadCsv;

// The result of one step: the log, the exit code, the status word and the
// five system values (NaN where the host variable holds ".").
struct Result {
  tov::test::TovResult Run;
  std::string Status;
  double Sl = kNaN, InvCost = kNaN, Br = kNaN, Fr = kNaN, PurchaseCost = kNaN;
  std::vector<std::string> SystemTexts;

  bool Has(const std::string& s) const { return Run.Has(s); }
  int Count(const std::string& s) const { return Run.Count(s); }
};

class Sandbox {
 public:
  // Writes the items data set d.<name>.
  void Data(const std::string& csv, const std::string& name = "items") const {
    box_.Write("d/" + name + ".csv", csv);
  }
  // Runs PROC GANTOR DATA=d.items <options>; and %PUT of the status and the
  // system values after the step.
  Result Run(const std::string& options, const std::string& args = "",
             const std::string& before = "") const {
    const std::string program =
        "libname d 'd';\n" + before + "proc gantor " + options +
        ";\nrun;\n%put RESULT=&gantor|&sys_sl|&sys_invcost|&sys_br|&sys_fr|&sys_purchasecost|;\n";
    return RunProgram(program, args);
  }
  Result RunProgram(const std::string& program, const std::string& args = "") const {
    box_.Write("d/.keep", "");
    Result r;
    r.Run = box_.Run(program, args);
    const std::string key = "RESULT=STATUS=";
    const std::size_t at = r.Run.log.rfind(key);
    if (at == std::string::npos) return r;
    std::size_t p = at + key.size();
    std::vector<std::string> fields;
    std::string cur;
    for (; p < r.Run.log.size() && r.Run.log[p] != '\n'; ++p) {
      if (r.Run.log[p] == '|') {
        fields.push_back(cur);
        cur.clear();
      } else {
        cur += r.Run.log[p];
      }
    }
    if (fields.size() != 6) return r;
    r.Status = fields[0];
    r.SystemTexts.assign(fields.begin() + 1, fields.end());
    double* values[5] = {&r.Sl, &r.InvCost, &r.Br, &r.Fr, &r.PurchaseCost};
    for (int i = 0; i < 5; ++i) *values[i] = fields[i + 1] == "." ? kNaN : std::stod(fields[i + 1]);
    return r;
  }
  Table Out(const std::string& name) const { return ReadCsv(box_.Path("d/" + name + ".csv")); }
  bool Exists(const std::string& name) const { return box_.Exists("d/" + name + ".csv"); }
  const tov::test::TovSandbox& Box() const { return box_; }

 private:
  tov::test::TovSandbox box_;
};

// The log lines of a run, for order checks.
inline std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : log) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Index of the first line containing text at or after from; -1 when none.
inline int FindLine(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Closed forms
// ---------------------------------------------------------------------------

// A distribution on 0, 1, 2, ... given by its probabilities (the tail beyond
// the table is below 1e-17).
struct Discrete {
  std::vector<double> P;

  double Pmf(long k) const { return k < 0 || k >= static_cast<long>(P.size()) ? 0 : P[k]; }
  double Cdf(double s) const {
    double f = 0;
    for (long k = 0; k <= static_cast<long>(std::floor(s)) && k < static_cast<long>(P.size()); ++k)
      f += P[k];
    return f;
  }
  // E[(s - D)+].
  double OnHand(double s) const {
    double h = 0;
    for (long k = 0; k <= static_cast<long>(std::floor(s)) && k < static_cast<long>(P.size()); ++k)
      h += (s - k) * P[k];
    return h;
  }
  // The ready rate conditional on positive demand.
  double ReadyRate(double s) const {
    if (s <= 0) return 0;
    const double f0 = std::min(P[0], 0.99999);
    return (Cdf(s) - f0) / (1 - f0);
  }
};

inline Discrete FromPmf(const std::function<double(long)>& pmf) {
  Discrete d;
  double total = 0;
  for (long k = 0; k < 100000; ++k) {
    const double p = pmf(k);
    d.P.push_back(p);
    total += p;
    if (k > 5 && 1 - total < 1e-17 && p < 1e-20) break;
  }
  return d;
}

inline Discrete Poisson(double lambda) {
  return FromPmf(
      [=](long k) { return std::exp(k * std::log(lambda) - lambda - std::lgamma(k + 1.0)); });
}
inline Discrete Binomial(long n, double p) {
  return FromPmf([=](long k) {
    if (k > n) return 0.0;
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                    k * std::log(p) + (n - k) * std::log1p(-p));
  });
}
// Failures before the r-th success.
inline Discrete NegBinomial(long r, double p) {
  return FromPmf([=](long k) {
    return std::exp(std::lgamma(k + r + 0.0) - std::lgamma(k + 1.0) - std::lgamma(r + 0.0) +
                    r * std::log(p) + k * std::log1p(-p));
  });
}
inline Discrete Geometric(double p) {
  return FromPmf([=](long k) { return p * std::pow(1 - p, static_cast<double>(k)); });
}

inline double Phi(double z) {
  return 0.5 * std::erfc(-z / std::sqrt(2.0));
}
inline double SmallPhi(double z) {
  return std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI);
}

// A normal mixture (one component: weight 1).
struct NormalMix {
  double W[2], M[2], S[2];
  double Cdf(double x) const {
    double f = 0;
    for (int j = 0; j < 2; ++j)
      if (W[j] > 0) f += W[j] * Phi((x - M[j]) / S[j]);
    return f;
  }
  double OnHand(double x) const {
    double h = 0;
    for (int j = 0; j < 2; ++j) {
      if (W[j] <= 0) continue;
      const double z = (x - M[j]) / S[j];
      h += W[j] * S[j] * (z * Phi(z) + SmallPhi(z));
    }
    return h;
  }
};

// The continuous two-moment fit: normal up to a coefficient of variation of
// 0.429858, else two normals whose standard deviations are 0.429858 times
// their means.
inline NormalMix ContinuousFit(double m, double v) {
  const double r = (v / (m * m) + 1) / 1.184777900164;
  if (r <= 1) return NormalMix{{1, 0}, {m, 0}, {std::sqrt(v), 1}};
  double c = std::pow(std::sqrt(r) - std::sqrt(r - 1), 2);
  if (c < 1e-5) c = 1e-5;
  const double m1 = m * 0.5 * (1 + c) / c;
  const double m2 = m1 * c;
  return NormalMix{{c / (1 + c), 1 / (1 + c)}, {m1, m2}, {0.429858 * m1, 0.429858 * m2}};
}

inline void ExpectNear(double actual, double expected, double tolerance, const std::string& what) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace gantor_test

#endif
