// Independent closed forms of a periodic-review order-up-to stocking point,
// for checking the stationary evaluation: normal demand from the error
// function of the C library, Poisson demand by direct summation.
//
// The model: an order every R periods covers a protection interval of
// n = L + R periods whose demand D_n has mean mp and variance vp; demand over
// d <= n periods has mean mp d/n and variance vp d/n. With S the order-up-to
// level:
//   ready rate       = (1/R) sum_{j=0}^{R-1} P(D_{n-j} <= S)
//   fill rate        = (E[(S - D_L)+] - E[(S - D_n)+]) / (mp R / n)
//   backorder ratio  = (1/R) sum_{j=0}^{R-1} E[(D_{n-j} - S)+] / (mp / n)
//   on-hand          = mixture over c = L+1 .. L+R of (S - D_c)+
//   backlog          = mixture over d = n, n-1, .., L+1 of (D_d - S)+
#ifndef TOV_TESTS_VELT_COMPUTE_REFERENCE_H
#define TOV_TESTS_VELT_COMPUTE_REFERENCE_H

#include <cmath>
#include <functional>

namespace tov::test::ref {

inline double Phi(double z) {
  return 0.5 * std::erfc(-z / std::sqrt(2.0));
}
inline double phi(double z) {
  return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
}

struct Moments {
  double Mean;
  double Var;
};

// A stocking point's demand law over d periods.
struct Demand {
  virtual ~Demand() = default;
  virtual double Cdf(double s, double d) const = 0;
  virtual Moments OnHand(double s, double d) const = 0;   // (S - D_d)+
  virtual Moments Backlog(double s, double d) const = 0;  // (D_d - S)+
};

// Normal demand: D_d ~ N(mp d/n, vp d/n).
struct NormalDemand : Demand {
  double Mp, Vp, N;
  NormalDemand(double mp, double vp, double n) : Mp(mp), Vp(vp), N(n) {}
  double Mu(double d) const { return Mp * d / N; }
  double Sigma(double d) const { return std::sqrt(Vp * d / N); }
  double Cdf(double s, double d) const override { return Phi((s - Mu(d)) / Sigma(d)); }
  Moments OnHand(double s, double d) const override {
    const double sg = Sigma(d), z = (s - Mu(d)) / sg;
    const double mean = sg * (phi(z) + z * Phi(z));
    const double second = sg * sg * ((z * z + 1.0) * Phi(z) + z * phi(z));
    return {mean, second - mean * mean};
  }
  Moments Backlog(double s, double d) const override {
    const double sg = Sigma(d), z = (s - Mu(d)) / sg;
    const double mean = sg * (phi(z) - z * (1.0 - Phi(z)));
    const double second = sg * sg * ((z * z + 1.0) * (1.0 - Phi(z)) - z * phi(z));
    return {mean, second - mean * mean};
  }
};

// Poisson demand: D_d ~ Poisson(mp d/n), summed term by term.
struct PoissonDemand : Demand {
  double Mp, N;
  PoissonDemand(double mp, double n) : Mp(mp), N(n) {}
  double Pmf(int k, double lambda) const {
    return std::exp(k * std::log(lambda) - lambda - std::lgamma(k + 1.0));
  }
  double Cdf(double s, double d) const override {
    double sum = 0.0;
    for (int k = 0; k <= static_cast<int>(std::floor(s)); ++k) sum += Pmf(k, Mp * d / N);
    return sum;
  }
  Moments OnHand(double s, double d) const override {
    double mean = 0.0, second = 0.0;
    for (int k = 0; k <= static_cast<int>(std::floor(s)); ++k) {
      const double p = Pmf(k, Mp * d / N);
      mean += (s - k) * p;
      second += (s - k) * (s - k) * p;
    }
    return {mean, second - mean * mean};
  }
  Moments Backlog(double s, double d) const override {
    // E[(D - S)+] = E[D] - S + E[(S - D)+]; the second moment likewise.
    const double lambda = Mp * d / N;
    const Moments oh = OnHand(s, d);
    const double mean = lambda - s + oh.Mean;
    const double second_all = lambda + lambda * lambda - 2.0 * s * lambda + s * s;
    const double second = second_all - (oh.Var + oh.Mean * oh.Mean);
    return {mean, second - mean * mean};
  }
};

struct Policy {
  const Demand& D;
  int L;
  int R;
  double Mp;
  double n() const { return L + R; }

  double ReadyRate(double s) const {
    double sum = 0.0;
    for (int j = 0; j < R; ++j) sum += D.Cdf(s, n() - j);
    return sum / R;
  }
  // Ready rate conditional on positive demand in each sub-interval (the
  // discrete model's definition).
  double ConditionalReadyRate(double s) const {
    double sum = 0.0;
    for (int j = 0; j < R; ++j) {
      const double f0 = D.Cdf(0.0, n() - j);
      sum += (D.Cdf(s, n() - j) - f0) / (1.0 - f0);
    }
    return sum / R;
  }
  double FillRate(double s) const {
    const double a = L > 0 ? D.OnHand(s, L).Mean : s;
    return (a - D.OnHand(s, n()).Mean) / (Mp * R / n());
  }
  double BackorderRatio(double s) const {
    double sum = 0.0;
    for (int j = 0; j < R; ++j) sum += D.Backlog(s, n() - j).Mean / (Mp / n());
    return sum / R;
  }
  Moments OnHand(double s) const { return Mixture(s, true); }
  Moments Backlog(double s) const { return Mixture(s, false); }

  Moments Mixture(double s, bool on_hand) const {
    double mean = 0.0, second = 0.0;
    for (int c = 1; c <= R; ++c) {
      const Moments m = on_hand ? D.OnHand(s, L + c) : D.Backlog(s, n() - (c - 1));
      mean += m.Mean;
      second += m.Var + m.Mean * m.Mean;
    }
    mean /= R;
    return {mean, second / R - mean * mean};
  }
};

// The smallest whole level 0, 1, 2, ... at which `met` holds.
inline int SmallestLevel(const std::function<bool(int)>& met, int limit = 100000) {
  for (int s = 0; s < limit; ++s)
    if (met(s)) return s;
  return -1;
}

}  // namespace tov::test::ref

#endif
