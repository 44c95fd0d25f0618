// distlib.h - the inventory distribution library.
//
// Every demand quantity the planning procedures reason about (demand over a
// lead time, a protection interval, a review period) is known only by its
// mean and variance.  This library
//
//   * fits such a quantity to one of seven distribution types (Poisson,
//     normal, two-point, mixed binomial, mixed negative binomial, mixed
//     geometric, mixed normal): FitDiscrete, FitContinuous, FitDistribution;
//   * evaluates a fitted distribution at a level: probability, distribution
//     function, on-hand and backlog moments: DistPdf, DistCdf,
//     DistOnHandMoments, DistBacklogMoments;
//   * turns a periodic-review order-up-to policy into service measures and
//     searches the order-up-to level meeting a target: EvalReadyRate,
//     EvalFillRate, EvalBackorderRatio, EvalPeriodBacklog,
//     SolveLevelForReadyRate, SolveLevelForFillRate,
//     SolveLevelForBackorderRatio, ImpliedPenaltyCost;
//   * sets and evaluates the levels of serial chains of stocking points:
//     SolveSerialChain, EvalSerialStage;
//   * provides the special functions underneath (normal distribution, error
//     function, log-gamma, incomplete beta and gamma, Poisson distribution):
//     NormalCdf, Erf, Erfc, NormalLogTails, MillsRatio, Log1p, LogGamma,
//     StirlingCorrection, LogBeta, IncBeta, IncGamma, PoissonCdf;
//   * optionally replaces the normal formulas by a precomputed table of the
//     standard normal variable (BuildNormalTable);
//   * draws random variates from per-stream generators (MT19937): uniform,
//     normal, Poisson, binomial, gamma, a discrete inverse transform, and
//     demand samples of a fitted record: RngCreate, RngDestroy, RngUniform,
//     RngNormal, RngPoisson, RngBinomial, RngGamma, RngDiscrete, DistSample;
//   * sizes orders whose expected coverage meets a number of periods and
//     searches levels when orders are placed only in some periods, in lots
//     and within bounds, so that the position after ordering varies:
//     EvalCoverPeriods, SolveOrderQty, SimulatePositionOffsets,
//     SolveLevelOverOffsetsFor{ReadyRate,FillRate,BackorderRatio}.
//
// The host record.  Everything the library needs from its host (memory,
// the log, the clock, publishing a seed) comes through one record of host
// services, HostRecord, that the caller's step owns and hands to what needs
// it: a DistRecord points at it (Host), RngCreate copies it into the
// generator, BuildNormalTable hangs the step's standard normal table on it.
// A module's step fills it from the host services of its procedure frame
// (frame/dist_host.h) and keeps it for the step; it needs nothing else.
// A record without a host (Host null) works alike, without the table,
// without log messages and without memory.
//
// How failure is reported.  Nothing throws and nothing allocates except
// BuildNormalTable, the generators (their own pool, through the host record
// given to RngCreate) and the order-quantity and offset operations (work
// arrays from rec.Pool through rec.Host); they report a failed allocation
// with 1016, RngCreate with a null generator.
// Functions that can fail return a 32-bit Status (the modules' one status
// vocabulary, frame/status.h): 0 for success, 1016 (kStatusNoMemory) when
// the host's allocator returned nothing; the special
// functions use the small statuses 1 and 2 and the error markers documented
// on each (LogGamma -99, LogBeta 99, the missing value).  The distribution
// and service-measure operations never fail: they report through the
// record's fields, and an input that is missing, NaN or infinite where a
// number is needed gives the missing value (kMissingBits) in the results
// rather than a crash or a silently wrong number.  The level searches log
// message 748/313 through the record's host (HostRecord::LogMessage) when
// they stop at their iteration limit; without a host they are silent.
//
// State: none of the library's own.  The library has no mutable globals:
// what a step sets up (the normal table) belongs to its host record, and
// generators and records belong to their callers, so two steps (or two
// threads with a host record each) never share anything through it.
//
// Conventions: plain records, PascalCase names, statuses as int32.  The
// library depends on nothing but the C and C++ standard libraries and the
// status vocabulary it shares with the procedure frame (frame/status.h).

#ifndef TOV_DISTLIB_DISTLIB_H
#define TOV_DISTLIB_DISTLIB_H

#include <cstddef>
#include <cstdint>

#include "distlib/numeric.h"
#include "frame/status.h"

namespace tov::dist {

// ---------------------------------------------------------------------------
// Statuses, constants, the missing value
// ---------------------------------------------------------------------------

// The modules' one status vocabulary (frame/status.h), under the names the
// library's sources use.
using Status = frame::Status;

inline constexpr Status kStatusOk = frame::kOk;
inline constexpr Status kStatusNoMemory = frame::kOutOfMemory;
// Special-function statuses (see each function).
inline constexpr Status kStatusFailed = frame::kFailed;    // bad argument or no convergence
inline constexpr Status kStatusBadRate = frame::kBadRate;  // PoissonCdf with a rate <= 0

// Zero tolerance 2^-26.5: a mean, variance or level below it counts as zero,
// and a quantity computed in (-kZeroTol, 0) is set to 0.
inline constexpr double kZeroTol = num::kZeroTol;
// Variance tolerance 2^-53.
inline constexpr double kVarTol = num::kTwoToMinus53;
// Fitted success probabilities, ready rates and fill rates stay below 1.
inline constexpr double kProbCap = num::kProbCap;
// Bound for unbounded inputs.
inline constexpr double kHugeGuard = num::kHugeValue;
// The host's missing numeric value.  Any value whose exponent bits are all
// ones (NaN or infinity) is treated as missing where noted.
inline constexpr std::uint64_t kMissingBits = 0xFFFFD10000000000ULL;

// Message set and number logged when an iterative search stops at its limit.
inline constexpr std::int32_t kMessageSet = num::kMessageSet;
inline constexpr std::int32_t kMsgNotConverged = num::kNotConverged;

// The missing value as a double (a NaN with the host's payload).
double MissingValue();
// True when the exponent bits of x are all ones (NaN, the missing value or
// an infinity).
bool IsMissing(double x);

// ---------------------------------------------------------------------------
// The host record
// ---------------------------------------------------------------------------

struct NormalTableRow;  // standard normal table (normal_table.cpp)

// The host services the library uses, owned by the caller's step.  Every
// function receives Ctx first; pools are the host's, opaque here.  An entry
// may be null where noted: the library then does without it.
struct HostRecord {
    // A new memory pool (one per random generator), or null.
    void* (*CreatePool)(void* ctx);
    // A zero-filled block of the given size from pool, or null.  Null
    // entry: every allocation fails (1016).
    void* (*Alloc)(void* ctx, void* pool, std::size_t bytes);
    // Gives a block of pool back; null when blocks go with their pool.
    void (*Free)(void* ctx, void* pool, void* block);
    // Releases pool and everything taken from it: 0 or the host's code.
    Status (*ReleasePool)(void* ctx, void* pool);
    // Writes numbered message `number` of message set `set` (no arguments)
    // to the host log; null: such messages are dropped.
    void (*LogMessage)(void* ctx, std::int32_t set, std::int32_t number);
    // Writes one line of plain text to the host log; null: dropped.
    void (*LogText)(void* ctx, const char* text);
    // The host's current time value in seconds (the clock seed); null: 0.
    double (*CurrentTime)(void* ctx);
    // Publishes the seed a generator uses (the host variable SYSRANDOM);
    // null: not published.
    void (*PublishSeed)(void* ctx, std::uint32_t seed);
    void* Ctx;
    // The step's standard normal table (BuildNormalTable), or null: the
    // normal formulas are then computed, not looked up.
    const NormalTableRow* NormalTable;
};

// ---------------------------------------------------------------------------
// Special functions (functions.cpp)
// ---------------------------------------------------------------------------
// The accuracy tables below give the largest and the root-mean-square
// relative error measured against independent high-precision values (the
// reference tables of the test suite): the peak rounded up to two figures,
// the rms rounded.  The tests read these tables and measure every row
// again: a row whose points differ, whose peak a measurement exceeds or
// that states a peak more than 25 % above the measured one fails them.
// "eps" is 2^-52 = 2.22e-16.
//
// NaN arguments (including the missing value) are returned unchanged by the
// functions of one argument; the others give NaN and, where they have a
// status, status 1.

// NormalCdf(x) = Phi(x), the standard normal distribution function.
//   Method: x > 0: (Erf(x/sqrt 2) + 1)/2; otherwise erfc(-x/sqrt 2)/2 from
//   Cody's rational function with exp(-x^2/2) evaluated from x itself (x
//   split into a 4-bit head and a tail), so the relative accuracy in the
//   lower tail does not suffer from rounding x/sqrt 2.  Phi(x) = 0 when
//   x^2/2 > 708.3964185 (x < -37.64), the erfc underflow guard.
//   Accuracy (relative; reference data/normal.csv):
//     domain                      points   peak      rms
//     [-37.5, 1e4], Phi >= 1e-300  1580    5.5e-16   1.4e-16
double NormalCdf(double x);

// Erf(x), Erfc(x): the error function and its complement.
//   Method: W. J. Cody, "Rational Chebyshev approximations for the error
//   function", Math. Comp. 23 (1969) 631-638, the CALERF scheme with its
//   published coefficients: |x| <= 0.46875: erf = x R1(x^2) (x^2 taken as 0
//   below |x| = 4.2e-16); 0.46875 < |x| <= 4 and |x| > 4: erfc = exp(-x^2)
//   R(x) with exp(-x^2) computed as exp(-h^2) exp(-(x-h)(x+h)), h = x
//   rounded down to 1/16.  Erfc(x) = 0 for x > 1003.7843389117924 and
//   whenever -x^2 < -708.3964185; Erfc(x) = 2 - Erfc(|x|) for x < 0.
//   Accuracy (relative; reference tables erf_data, erf_small_data,
//   erf_large_data and data/erf.csv):
//     function  domain                    points   peak      rms
//     Erf       [-27, 27], |x| >= 1e-300    2696   4.2e-16   4.4e-17
//     Erfc      [-6, 26.6]                  2425   6.4e-16   1.2e-16
double Erf(double x);
double Erfc(double x);

// NormalLogTails(x): ln Phi(x), ln(1 - Phi(x)) and ln phi(x).
//   ln phi(x) = -x^2/2 - 0.9189385332046728.  With a = |x| and t the log of
//   the smaller tail: a < 5: t = ln(Phi(-a)); a >= 5: t = ln MillsRatio(a)
//   + ln phi(x).  The larger tail is ln(1 - e^t).
//   Status: 0; 1 when the Mills ratio did not converge or x is NaN (then all
//   three results are NaN).
//   Accuracy (relative, of the logarithms; data/normal.csv):
//     result          domain         points   peak      rms
//     ln Phi          [-1e4, 1e4]      1592   9.6e-16   1.2e-16
//     ln(1 - Phi)     [-1e4, 1e4]      1592   1.0e-15   2.3e-16
struct NormalLogs {
    double LogCdf;       // ln Phi(x)
    double LogSurvival;  // ln(1 - Phi(x))
    double LogPdf;       // ln phi(x)
};
Status NormalLogTails(double x, NormalLogs& out);

// MillsRatio(x) = (1 - Phi(x))/phi(x).
//   Method: x >= 5: Laplace's continued fraction 1/(x+ 1/(x+ 2/(x+ ...)))
//   by the three-term recurrence of its convergents (normalised every step),
//   stopping when two successive convergents differ by at most
//   5.551115123125785e-16 relative; at most 100 steps, after which
//   *status = 1 and the last convergent is returned.  x < 5: e^(x^2/2) *
//   sqrt(2 pi) * Phi(-x), which for x > 0.66 is sqrt(pi/2) times Cody's
//   erfc rational function; below x = -10 the Phi factor (1 - 8e-24) is
//   omitted.  The result overflows to +inf below x = -37.6.
//   Accuracy (relative; data/normal.csv):
//     domain          points   peak      rms
//     [-37.5, 1e4]     1582    8.8e-16   1.7e-16
double MillsRatio(double x, Status* status = nullptr);

// Log1p(x) = ln(1 + x).
//   |x| > 0.03125: ln(1 + x) corrected for the rounding of 1 + x;
//   otherwise with t = x/(1 + x/2): t + t^3 (0.08333333333333427 -
//   0.0023812878804825234 t^2)/(1 - 0.178575454351365 t^2).
//   Accuracy (relative; log1p_expm1_data and data/log1p.csv):
//     domain          points   peak      rms
//     (-1, 1e300]       886    2.7e-16   4.0e-17
double Log1p(double x);

// LogGamma(x) = ln Gamma(x) for x > 0.
//   Returns -99 (an error marker callers test for) for x <= 2.2250738585e-308
//   (zero, negative and subnormal arguments); exactly 0 at 1 and 2; otherwise
//   the platform's lgamma.
//   Accuracy (reference tables factorials, near_0, near_1, near_2 and
//   data/lgamma.csv of tiny and huge arguments):
//     domain                         points   peak      rms
//     [1e-300, 1e305] (relative)       1112   5.0e-16   8.0e-17
//     within 0.2 of 1 and 2 (absolute)  148   1.2e-17   1.8e-18
double LogGamma(double x);

// StirlingCorrection(x) = ln Gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)),
//   by the six-term series (1/x)(1/12 - 1/(360x^2) + 1/(1260x^4) -
//   1/(1680x^6) + 1/(1188x^8) - 691/(360360x^10)).  Meant for x >= 10.
//   Accuracy (relative; data/stirling.csv):
//     domain          points   peak      rms
//     [10, 1e300]       398    7.4e-14   4.0e-15   (truncation, at x = 10)
//     [15, 1e300]       392    5.2e-16   8.8e-17
double StirlingCorrection(double x);

// LogBeta(a, b) = ln B(a, b).
//   Returns 99 (error marker) when a <= 0 or b <= 0.  With a >= b after
//   swapping: a >= 15: ln Gamma(b) + S(a) - S(a + b) + (a + b - 0.5)
//   Log1p(-b/(a + b)) - b ln a + b (S = StirlingCorrection); otherwise
//   ln Gamma(a) + ln Gamma(b) - ln Gamma(a + b).
//   Accuracy (relative, absolute where |ln B| < 1; data/logbeta.csv):
//     domain              points   peak      rms
//     a, b in [1e-5, 1e9]  1600    5.0e-15   3.3e-16
double LogBeta(double a, double b);

// IncBeta(x, a, b, tolerance): the regularized incomplete beta function
// I_x(a, b) and its complement, as logarithms.
//   Errors (status 1, both results NaN): a + b not finite, x outside
//   [0, 1], a <= 0, b <= 0, any NaN.  The tolerance (the relative accuracy
//   asked of I and of 1 - I) is raised to at least 5.551115123125785e-16.
//   With a shape above 2147483647, near the mean of large shapes (lambda =
//   ab/(a + b) >= 1000 and the
//   deviance Q = -(a ln(x/x0) + b ln((1-x)/(1-x0))) <= 8, x0 = a/(a + b),
//   that is within about four standard deviations) Temme's uniform
//   expansion: I = erfc(-w sqrt(lambda/2))/2 - e^-Q/sqrt(2 pi lambda)
//   e^-(S(a) + S(b) - S(a+b)) sum_m H_m P_m with w = sign(x - x0)
//   sqrt(2Q/lambda), S the Stirling remainder, H_m the Taylor coefficients
//   in w of the transformed beta density (from a recurrence) and P_1 = 1,
//   P_2 = w, P_m = w^(m-1) + (m-1)/lambda P_(m-2); the sum stops once
//   3^-m |P_m| < 1e-18 twice, after at most about 16 terms, so its cost does
//   not grow with the shapes; the tolerance is not used there.  Otherwise
//   the continued fraction of Abramowitz and Stegun 26.5.8, on the
//   side (x, a, b) or the complementary side (1 - x, b, a), the latter when
//   x(a + b) + 6x > a + 3 or, both shapes being 1 or more, x(a + b) >
//   2 sqrt(ab/(a + b + 1)) + a; a first shape below 1 is evaluated at
//   shape + 1 and shifted back.  The fraction runs through its even part
//   (two coefficients a step; 1 + d_(2k-1) + d_(2k) is written with
//   lam = (a + b)x - a, so that it does not cancel near the mean) by forward
//   recurrence with power-of-two rescaling, for at most 400 coefficients, or
//   400 + 30 sqrt(ab/(a+b)) for large shapes (the fraction needs a number of
//   terms growing with the square root of the shapes).  It stops when a
//   step changes the result by at most the tolerance and the remainder
//   estimated geometrically from the last two steps is below half of it (or
//   the change is at the rounding level); without convergence and a first
//   shape below 0.1 the other side is tried once.
//   The prefactor x^a (1-x)^b / B(a, b) is computed in logarithms; when both
//   shapes are 10 or more it is written around the mode as
//   -a D(x/x0 - 1) - b D((1-x)/(1-x0) - 1) + ln sqrt(ab/(2 pi (a + b)))
//   minus the Stirling corrections (x0 = a/(a+b), D(e) = e - ln(1+e)), so
//   that large shapes keep their accuracy.  The other tail is
//   ln(1 - e^t) of the side's result t, except that the smaller tail is
//   never formed that way: when the side's first shape A is below 1 and its
//   I is above 1/2, the other tail comes from the series 1 - I = -expm1(u)
//   - A e^u sum_{k>=1} (1-B)_k X^k/(k! (A+k)), u = ln(X^A Gamma(A+B)/
//   (Gamma(1+A) Gamma(B))) (B X <= 1), or from the other side's fraction
//   (B X > 1), and I is 1 minus it; and when a tolerance above the minimum
//   leaves the computed tail above 1/2, the fraction is run again with the
//   tolerance times the other tail.
//   Status 1 without convergence: the results hold the last estimate.
//   Accuracy (tolerance 0; relative error of I and of 1 - I where they are
//   at least 1e-300, absolute error of the logarithm below.  Reference
//   tables ibeta_small_data, ibeta_data, ibeta_int_data: shapes 1e-2 to 1e3,
//   x across (0, 1); data/ibeta_exact.csv: integer shapes 1 to 1e5 against
//   exact binomial sums, x from 1e-300 to 1 - 2^-53, across the transition
//   around the mean and at the side-choice thresholds; data/ibeta_tiny.csv:
//   one shape from 1e-30 to 0.5, the other up to 1e3; data/ibeta_large.csv:
//   ab/(a + b) from 1e3 to 1e12 and x within 8 standard deviations of the
//   mean, and one shape of 1 to 37 beside one of 2^31 to 1e12, against
//   quadrature):
//     table        result                          points   peak      rms
//     reference    I                                 2000   1.2e-13   6.0e-15
//     reference    1 - I                             2000   1.1e-13   5.9e-15
//     ibeta_exact  I                                 4683   4.3e-13   1.8e-14
//     ibeta_exact  1 - I                             4973   3.9e-13   1.5e-14
//     ibeta_exact  ln I (absolute)                    804   4.3e-10   4.1e-11
//     ibeta_exact  ln(1 - I) (absolute)               514   1.6e-10   9.4e-12
//     ibeta_exact  ln, relative to max(1, |ln|)     10974   4.1e-14   1.6e-15
//     ibeta_tiny   I                                 4986   1.2e-13   6.9e-15
//     ibeta_tiny   1 - I                             5074   9.4e-14   6.9e-15
//     ibeta_tiny   ln I (absolute)                    232   5.6e-11   7.0e-12
//     ibeta_tiny   ln(1 - I) (absolute)               144   5.4e-12   1.2e-12
//     ibeta_tiny   ln, relative to max(1, |ln|)     10436   2.3e-14   1.6e-15
//     ibeta_large  I                                  405   3.3e-14   2.7e-15
//     ibeta_large  1 - I                              405   1.8e-14   2.3e-15
//   The peaks grow with the size of the logarithm (a few eps |ln I|: they
//   lie at ln I = -578 and -470, and ln I reaches -3.5e6 on ibeta_exact);
//   the error of the logarithm relative to max(1, |ln|), over I and 1 - I,
//   bounds the relative error of values between 1/e and 1.  With a
//   tolerance from 1e-10 to 1e-4 the relative error of I and of 1 - I stays
//   below 0.6 times the tolerance on both tables.
struct IncBetaResult {
    double LogLower;  // ln I_x(a, b)
    double LogUpper;  // ln(1 - I_x(a, b))
};
Status IncBeta(double x, double a, double b, double tolerance, IncBetaResult& out);

// IncGamma(x, s): the regularized incomplete gamma functions P(s, x) and
// Q(s, x) = 1 - P(s, x), and the density factor x^(f-1) e^-x / Gamma(f)
// with f = s for s >= 1, f = s + 1 below.
//   Errors (status 1, results NaN): x < 0, s < 0, any NaN, both infinite.
//   s = 0: P = 1.  x = 0: P = 0, density factor 1 when s = 1, else 0.
//   Method: the log prefactor l = (f-1) ln x - x - ln Gamma(f), for f >= 10
//   written around x = f with D(e) = e - ln(1 + e); x <= f: the series
//   sum x^i/(f (f+1) ... (f+i)) for the lower tail (then P + e^l for a
//   shifted shape); x > f: Legendre's continued fraction for the upper tail
//   at the shape itself.  For s < 0.5 and x <= s + 1 the upper tail comes
//   from Q = (Gamma(1+s) - x^s)/Gamma(1+s) - x^s s/Gamma(1+s) sum_{n>=1}
//   (-x)^n/(n!(s+n)) so that it keeps its relative accuracy when it is
//   small.  Each tail is computed directly; the other is 1 minus it.  The
//   series and the fraction stop at a relative term of
//   5.551115123125785e-16 and run at most 2000 (series) and 1000
//   (fraction) terms, raised to 12 sqrt(f) for large shapes; status 1
//   beyond.
//   Accuracy (relative, of P and of Q where >= 1e-300; reference tables
//   igamma_small_data, igamma_med_data, igamma_int_data and data/igamma.csv
//   with s from 1e-12 to 1e6 and x from 1e-300 to s + 30 sqrt(s)):
//     result   points   peak      rms
//     P         1556    1.2e-13   1.1e-14
//     Q         1510    1.4e-13   5.1e-15
struct IncGammaResult {
    double Lower;    // P(s, x)
    double Upper;    // Q(s, x)
    double Density;  // x^(f-1) e^-x / Gamma(f)
};
Status IncGamma(double x, double s, IncGammaResult& out);

// PoissonCdf(k, lambda) = P(Poisson(lambda) <= k) = Q(k + 1, lambda), also
// for real k (a smooth interpolation between the integers).
//   lambda <= 0: the missing value, *status = 2; k < 0: 0; k = 0: e^-lambda;
//   IncGamma failure (NaN arguments): the missing value, *status = 1.
//   Accuracy (relative; data/poisson.csv, lambda from 0.001 to 1e5, k
//   within 10 standard deviations, integer and real):
//     points   peak      rms
//      153     2.5e-14   3.3e-15
double PoissonCdf(double k, double lambda, Status* status = nullptr);

// ---------------------------------------------------------------------------
// Standard normal table (normal_table.cpp)
// ---------------------------------------------------------------------------
// 3720 rows for z = 0, 0.001, 0.002, ... (each z the previous one plus
// 0.001 in double precision).  Looked up with the row index floor(1000 |z|)
// while that index is below 3270; beyond it fixed tail values are used.
// Negative z read the row of |z| through the symmetry of Z.

struct NormalTableRow {
    double Z;              // z
    double Pdf;            // phi(z)
    double Cdf;            // Phi(z)
    double OnHandLoss;     // G(z) = z Phi(z) + phi(z) = E[(z - Z)+]
    double OnHandVar;      // OnHandSecond - G(z)^2
    double OnHandSecond;   // z G(z) + Phi(z) = E[((z - Z)+)^2]
    double BacklogLoss;    // G(z) - z = E[(Z - z)+]
    double BacklogVar;     // BacklogSecond - BacklogLoss^2
    double BacklogSecond;  // z^2 + 1 - OnHandSecond = E[((Z - z)+)^2]
};

inline constexpr int kNormalTableRows = 3720;
inline constexpr int kNormalTableLookupRows = 3270;
inline constexpr std::size_t kNormalTableBytes = 267840;
static_assert(sizeof(NormalTableRow) == 72, "a table row is nine doubles");
static_assert(kNormalTableRows * sizeof(NormalTableRow) == kNormalTableBytes);

// BuildNormalTable(host, lookupTable, stepPool): sets the table of the
//   step's host record, host.NormalTable.
//   lookupTable false (option absent or NO): host.NormalTable becomes null;
//   returns 0.  Otherwise takes one zero-filled block of kNormalTableBytes
//   from stepPool through host.Alloc, fills all rows in order of increasing
//   z, sets host.NormalTable and returns 0; when the allocation returns null
//   (or host has no Alloc) host.NormalTable is left null and 1016 is
//   returned.  The block belongs to the caller's pool and is never freed
//   here: the pool and the host record are the step's and end with it.
//   The VELT procedure entry calls it at every step start, after the option
//   record is read and before any network:
//       Status st = BuildNormalTable(ctx->DistHost, opts.LookupTable != 0, stepPool);
//       if (st == kStatusNoMemory) { log 748/1012; carry on without the table }
//   Every record that the step's operations use then points at
//   ctx->DistHost, so they all see the same table.
Status BuildNormalTable(HostRecord& host, bool lookupTable, void* stepPool);

// ---------------------------------------------------------------------------
// Distribution record and fitting (fit.cpp)
// ---------------------------------------------------------------------------

// Distribution type codes (DistType), and the model requests 8 and 9 that
// the service-measure operations read from DistType on entry.  Any other
// value in DistType on entry to those operations selects the discrete fit.
enum class DistKind : std::int16_t {
    None = 0,
    Poisson = 1,
    Normal = 2,
    TwoPoint = 3,
    MixedBinomial = 4,
    MixedNegBinomial = 5,
    MixedGeometric = 6,
    MixedNormal = 7,
    ContinuousModel = 8,  // request: fit Normal / MixedNormal
    DiscreteModel = 9,    // request: fit a discrete type
};

// ServiceType: the measure a target refers to.  Any value other than 1 and
// 2 (0 in a cleared record) means the backorder ratio.
enum class ServiceKind : std::int16_t {
    None = 0,
    ReadyRate = 1,
    FillRate = 2,
    BackorderRatio = 3,
};

// Distribution parameters.  BinN/BinP, NegBinR/NegBinP and GeoP are the
// working parameters of the single component being evaluated; the mixed
// types load each component into them in turn.
struct DistParams {
    double Mean;
    double StdDev;
    double Lambda;
    double TwoPointHigh;  // integer h; h has TwoPointProb, h - 1 the rest
    double TwoPointProb;
    double BinN;
    double BinP;
    double NegBinR;
    double NegBinP;
    double GeoP;
    double Mean1;
    double StdDev1;
    double Mean2;
    double StdDev2;
    double Weight1;  // weight of Normal(Mean1, StdDev1)
    double MixBinK;  // Binomial(k, p) w.p. q, Binomial(k+1, p) w.p. 1-q
    double MixBinP;
    double MixBinWeight;  // q
    double MixNegBinK;    // NegBinomial(k, p) w.p. q, (k+1, p) w.p. 1-q
    double MixNegBinP;
    double MixNegBinWeight;  // q
    double MixGeoP1;         // Geometric(p1) w.p. q, Geometric(p2) w.p. 1-q
    double MixGeoP2;
    double MixGeoWeight;  // q
};

struct RngState;  // random generator object of the random-variate module

// The distribution record.  The caller owns it (usually on its stack) and
// clears it (DistRecord r{}) or copies it from a cleared template before use.
struct DistRecord {
    std::int16_t ContinuousLevels;  // 1: real levels; 0: integer levels
    ServiceKind ServiceType;        // 1 ready rate, 2 fill rate, other backorder ratio
    DistKind DistType;              // fitted type 1-7, or request 8/9
    DistParams Params;
    double Pdf;                // result: probability (density) at Level
    double Cdf;                // result: P(D <= Level)
    double ReorderLevel;       // result of a level search
    double Level;              // evaluation point; order-up-to level S
    std::int16_t* OrderFlags;  // per period of the cycle: 1 = may order
    std::int32_t CycleLength;
    double BacklogMean;  // results: moments of (D - Level)+
    double BacklogVar;
    double OnHandMean;  // results: moments of (Level - D)+
    double OnHandVar;
    std::int16_t MeanOnly;  // 1: on-hand / backlog skip the variance
    double PeriodMean;      // per-period demand; scratch of sub-intervals
    double PeriodVar;
    double DemandInterval;
    double ProtectionMean;  // demand over lead time plus review periods
    double ProtectionVar;
    std::int32_t LeadTimePeriods;  // L
    double DelayMean;
    double DelayVar;
    std::int32_t ReviewPeriods;  // R, at least 1
    double CoverPeriods;
    std::int32_t LotSize;
    double OrderMin;
    double OrderMax;
    double ReadyRate;  // targets on input to searches, results of evaluations
    double FillRate;
    double BackorderRatio;
    double OrderQty;
    double* OffsetProbs;
    double OffsetMax;
    double OffsetMin;
    double* OffsetScratch;
    double HoldingCost;
    double PenaltyCost;
    RngState* Rng;
    std::int32_t SampleCount;
    double* DemandSamples;
    const HostRecord* Host;  // the step's host services, or null
    void* Pool;              // the host pool of the library's arrays
    double OffsetShift;
    std::int32_t OffsetCells;  // cells of OffsetProbs (and of the searches over them)
    double OffsetWidth;        // whole units per cell of OffsetProbs, at least 1
};

// FitDiscrete(m, v, params): two-moment fit on the integers (the published
// fit of Adan, van Eenige and Resing, with a two-point case below it).
//   Writes only the parameters of the chosen type and returns its code:
//   TwoPoint when v < f(1 - f) (f the fractional part of m, 1 for integer
//   m); with a = v/m^2 - 1/m: Poisson when |a| <= kZeroTol, MixedGeometric
//   when a >= 1, MixedNegBinomial when kZeroTol < a < 1, MixedBinomial when
//   a < -kZeroTol.  The binomial's success probability is capped at
//   0.99999; an over-dispersion so slight that the negative binomial would
//   need a success probability above 0.99999 (v - m below about 1e-5 m) is
//   fitted by the Poisson instead, which keeps the mean.  Poisson,
//   MixedBinomial, MixedNegBinomial and MixedGeometric reproduce m and v (up
//   to the cap, and the Poisson v up to a m^2); TwoPoint reproduces m.
//   Callers pass m >= kZeroTol and v >= kZeroTol.  Outside that: a negative
//   v counts as 0; m <= 0 gives TwoPoint(1, 0), all demand at 0; a
//   non-finite m or v gives Poisson with the missing value as rate, so every
//   evaluation of it is missing.
DistKind FitDiscrete(double m, double v, DistParams& params);

// FitContinuous(m, v, params): Normal(m, sqrt v) when the coefficient of
//   variation is at most 0.429858, otherwise a MixedNormal whose components
//   have standard deviation 0.429858 times their mean (1 % of their mass
//   below zero) and which reproduces m and v unless the ratio of the
//   component means had to be raised to 1e-5.  Returns 2 or 7.
//   m <= 0 or non-finite moments give Normal(m, sqrt(max(v, 0))).
DistKind FitContinuous(double m, double v, DistParams& params);

// FitDistribution(rec, m, v): the fit every service-measure operation
//   applies: FitContinuous when rec.Host carries a standard normal table or
//   rec.DistType holds the request 8, otherwise FitDiscrete.  Stores the
//   fitted code in rec.DistType (so the request is gone: keep a copy).
DistKind FitDistribution(DistRecord& rec, double m, double v);

// ---------------------------------------------------------------------------
// Distribution evaluation (eval.cpp)
// ---------------------------------------------------------------------------
// All four take a fitted record, evaluate at rec.Level, write their results
// into the record and return 0.  They do not change Level, DistType or the
// parameters, except that the mixed discrete types leave the working
// component parameters (BinN/BinP, NegBinR/NegBinP, GeoP) at their second
// component.  A missing, NaN or infinite Level gives missing results.  Any
// type code outside 1-7 leaves the results unchanged.  Discrete
// distributions live on 0, 1, 2, ...: at a negative level their
// distribution function is 0.
// The normal types use the standard normal table when rec.Host carries one
// (their distribution function and on-hand moments).  A normal component
// with a standard deviation <= 0 is the point mass at its mean.

// DistPdf: Pdf = probability mass (discrete types) or density (normal types)
//   at Level.
Status DistPdf(DistRecord& rec);

// DistCdf: Cdf = P(D <= Level).  Poisson: at the real level (Q(x+1, lambda)),
//   the missing value when lambda <= 0.  Binomial, negative binomial,
//   geometric and two-point: at floor(Level), the binomial and negative
//   binomial through the incomplete beta at relative accuracy kZeroTol.
Status DistCdf(DistRecord& rec);

// DistOnHandMoments: OnHandMean = E[(x - D)+] and, unless MeanOnly = 1,
//   OnHandVar = Var[(x - D)+] (with MeanOnly = 1 OnHandVar is not written).
//   Both are 0 for x <= kZeroTol.  The binomial, negative binomial and
//   geometric components are evaluated at c = floor(x) and carried to the
//   real x exactly (E[(x-D)+] = E[(c-D)+] + (x-c) P(D <= c), likewise for the
//   second moment), so that between the integers the backlog mu - x +
//   OnHandMean stays the true E[(D-x)+] and never negative.  Poisson uses its
//   distribution function at the real x (as DistCdf), two-point the real x.
//   The incomplete beta is asked for relative accuracy 1e-14 here, because
//   the moment formulas cancel about log10(x) digits.
//   Final corrections: a negative mean sets both to 0; a variance is 0 when
//   the mean is below 2^-53 while the variance is above it, and a negative
//   variance becomes 0.
Status DistOnHandMoments(DistRecord& rec);

// DistBacklogMoments: BacklogMean = E[(D - x)+] = mu - x + OnHandMean and,
//   unless MeanOnly = 1, BacklogVar, for a record fitted to ProtectionMean mu
//   and ProtectionVar v.  For x <= 0 the backlog is D - x itself: (mu - x,
//   v).  OnHandMean/OnHandVar are left as they were.
Status DistBacklogMoments(DistRecord& rec);

// Single components, for callers that weigh the components of a mixture
// themselves.  x is the level; n, r are integers held in doubles.
double PoissonPmf(double x, double lambda);
double BinomialPmf(double x, double n, double p);
double BinomialCdf(double x, double n, double p);
double NegBinomialPmf(double x, double r, double p);
double NegBinomialCdf(double x, double r, double p);
double GeometricPmf(double x, double p);
double GeometricCdf(double x, double p);

struct MeanVar {
    double Mean;
    double Var;
};
// On-hand moments of one component at level x (Var is 0 when meanOnly).
MeanVar BinomialOnHand(double x, double n, double p, bool meanOnly);
MeanVar NegBinomialOnHand(double x, double r, double p, bool meanOnly);
MeanVar GeometricOnHand(double x, double p, bool meanOnly);

// ---------------------------------------------------------------------------
// Service measures and level search (service.cpp)
// ---------------------------------------------------------------------------
// The record describes one stocking point under a periodic-review
// order-up-to policy: it orders every R = ReviewPeriods periods (at least 1;
// smaller values count as 1) and receives after L = LeadTimePeriods periods
// (negative values count as 0).  ProtectionMean mu and ProtectionVar v are
// the demand over n = L + R periods; demand over d periods has mean mu d/n
// and variance v d/n.  On entry DistType holds the model request (8, 9 or
// any other value); every sub-interval is fitted afresh with
// FitDistribution, and DistType holds the request again on return.  Level is
// the order-up-to level S.  Temporary changes to ProtectionMean,
// ProtectionVar, PeriodMean, PeriodVar, OnHandMean and OnHandVar are undone.
// Demand with mu < kZeroTol or v < kZeroTol is deterministic.  A missing,
// NaN or infinite S, mu or v gives the missing value as result.
// All return 0.

// EvalReadyRate: ReadyRate = the average over the review periods of
//   P(D_d <= S), d = n, n-1, ..., L+1; with request 9 each term is
//   conditional on positive demand.  S <= kZeroTol: 0; deterministic
//   demand: 1 when S >= mu, else 0.  Leaves Cdf = P(D <= S) of the last
//   sub-interval evaluated and, with request 9 and no table, Pdf = P(D = 0)
//   of it.
Status EvalReadyRate(DistRecord& rec);

// EvalFillRate: FillRate = (E[(S - D_L)+] - E[(S - D_n)+]) / (mu R/n), the
//   stock consumed during the review periods over their demand (|f|, at most
//   0.99999).  Sets MeanOnly = 1 and leaves it set.
Status EvalFillRate(DistRecord& rec);

// EvalBackorderRatio: BackorderRatio = |sum of E[(D_d - S)+]/g| / R over the
//   review sub-intervals (g = mu/n), stopping after the first backlog below
//   kZeroTol.  S <= kZeroTol: n.  Sets MeanOnly = 1 and leaves it set.
Status EvalBackorderRatio(DistRecord& rec);

// EvalPeriodBacklog: out = (mean, variance) of the backlog averaged over the
//   review sub-intervals.  Sets MeanOnly = 0.
Status EvalPeriodBacklog(DistRecord& rec, MeanVar& out);

// The level searches: read the target from the measure's field and set
// Level and ReorderLevel (Level - 1 for integer levels, Level for
// continuous ones); the target is written back into its field.
//   Deterministic demand: Level = Up(mu) and ReorderLevel = Level - 1.
//   Target met at S = 0: Level = 0, ReorderLevel = 0 (continuous) or -1.
//   Otherwise expansion from a start level by steps of ceil(max(sqrt v, mu))
//   and bisection with Up(x) = ceil(x) for integer levels; each stage stops
//   after 100 evaluations and logs 748/313 through rec.Host.
// Ready rate: met when target < measure; tolerance 1e-5 relative.
Status SolveLevelForReadyRate(DistRecord& rec);
// Fill rate: starts at the ready-rate level of the same target (ReadyRate is
//   restored afterwards); met when target <= measure; tolerance 1e-5.
Status SolveLevelForFillRate(DistRecord& rec);
// Backorder ratio: the target is the largest acceptable ratio; starts at the
//   ready-rate level of 1 - target (0.5 if negative); met when measure <=
//   target; tolerance 1e-3.
Status SolveLevelForBackorderRatio(DistRecord& rec);

// ImpliedPenaltyCost: the penalty p for which p/(h + p) equals the ready
//   rate the service target implies.  HoldingCost is raised to kZeroTol;
//   ServiceType 1 uses the ready-rate target, 2 the ready rate at the level
//   of SolveLevelForFillRate, any other at that of
//   SolveLevelForBackorderRatio.  ReadyRate = that rate, kept in [0,
//   0.99999]; PenaltyCost = h ReadyRate/(1 - ReadyRate).
Status ImpliedPenaltyCost(DistRecord& rec);

// ---------------------------------------------------------------------------
// Random variates (random.cpp)
// ---------------------------------------------------------------------------
// A generator object is one random stream: the MT19937 generator of
// Matsumoto and Nishimura with its set-up caches, in a memory pool of its own
// that the host record gives it.  Every variate is a pure function of the
// seed and of the sequence of calls made on the generator, so a seed
// reproduces a stream exactly.  A generator must not be shared by two
// streams of draws that should be independent.  Variates are doubles, also
// the integer-valued ones.

// The host services a generator uses are those of the step's host record:
// CreatePool, Alloc and ReleasePool must be set; CurrentTime, PublishSeed
// and LogText may be null.

// RngCreate(seed, host): a new generator in a new pool of the host, or null
//   when the pool or the generator cannot be allocated (a pool made is
//   released first) or host lacks CreatePool, Alloc or ReleasePool.  The
//   generator keeps a copy of host.  Seed 0 asks for a clock seed: with t =
//   host.CurrentTime, seed = floor(frac(0.001 t) 1e9) + 1.  The seed in use
//   is published through host.PublishSeed.  The state is seeded as
//   state[0] = seed, state[i] = 69069 state[i-1] mod 2^32; the first draw
//   regenerates all 624 words.
RngState* RngCreate(std::uint32_t seed, const HostRecord& host);

// RngDestroy(rng): releases the generator's pool; null is accepted (0).
//   Returns the host's release code.
Status RngDestroy(RngState* rng);

// The seed a generator was created with (after the clock-seed rule).
std::uint32_t RngSeedOf(const RngState* rng);

// RngUniform: one uniform in (0, 1): a tempered MT19937 word y times 2^-32,
//   a word 0 being discarded and drawn again (so 0 never occurs; the largest
//   value is 1 - 2^-32).  The array form fills out[0 .. count-1] with count
//   consecutive single draws (nothing for count <= 0), taking the words a
//   block of the state at a time; the values and the generator's state
//   afterwards are those of count single requests.
double RngUniform(RngState* rng);
void RngUniform(RngState* rng, double* out, std::int32_t count);

// A place in a generator's stream, kept apart from the generator: its state
//   words, the index of the next word and the twist constant.  Draws from a
//   place do not touch the generator it was taken from.
inline constexpr int kRngStateWords = 624;
struct RngPosition {
    std::uint32_t Mt[kRngStateWords];
    std::int32_t Index;
    std::uint32_t MatrixA;
};

// RngPositionOf(rng, at): at becomes the generator's present place.
void RngPositionOf(const RngState* rng, RngPosition& at);

// RngUniformWords(at, out, count): the tempered words y of the next count
//   uniforms from place `at` (each uniform being y 2^-32, so never 0), as
//   count single requests of RngUniform would draw them from a generator
//   there; `at` moves past them.  A null out only moves `at`.
void RngUniformWords(RngPosition& at, std::uint32_t* out, std::int64_t count);

// RngSkipUniforms(rng, count): the generator moves past count uniforms,
//   ending where count single requests of RngUniform would leave it.
void RngSkipUniforms(RngState* rng, std::int64_t count);

// RngNormal: standard normal by Marsaglia's polar method: pairs u, w =
//   2U - 1 are drawn until 0 < s = u^2 + w^2 < 1; u f is returned and w f
//   kept as the spare (f = sqrt(-2 ln s / s)).  A single request returns the
//   spare when one is kept.  The array form fills pairs; an odd count takes
//   the spare first when one is kept, otherwise its last value is the first
//   of one more pair whose second becomes the spare.  (The spare is cleared
//   when it is used.)  The array form accepts the pairs of a block of the
//   state together; it reads exactly the uniforms the pairs one by one
//   would, and leaves the stream where they would.
double RngNormal(RngState* rng);
void RngNormal(RngState* rng, double* out, std::int32_t count);

// RngPoisson(mean, rng): a Poisson variate by the method for its mean
//   (set-up values are kept while the mean repeats):
//   mean >= 85: the rounded normal floor(mean + 0.5 + sqrt(mean) Z), Z by the
//     Box-Muller cosine of two uniforms, negative results giving 0 (a normal
//     approximation, not an exact Poisson variate);
//   8 <= mean < 85, or a whole mean below 8: inversion from the mode m =
//     floor(mean) of Poisson(m) (walking up or down from the cumulative
//     probability at m), plus a Poisson(mean - m) variate by inversion from 0
//     for a fractional mean;
//   other means below 8: inversion from 0.
//   The upward walks stop when the cumulative sum passes 1 - 2^-53 or a term
//   falls below 2^-53.  A negative, NaN or infinite mean gives the missing
//   value.
double RngPoisson(double mean, RngState* rng);

// RngBinomial(n, p, rng): a Binomial(n, p) variate (set-up kept while n and
//   p repeat).  n > 300 with n p > 5 and n (1 - p) > 5: the rounded normal
//   floor(n p + 0.5 + Z sqrt(n p (1 - p))), Z by Box-Muller, drawn again until
//   it lies in [0, n] (a normal approximation); otherwise inversion from 0 on
//   r = min(p, 1 - p), returning n - k when p > 0.5.  When P(0) = (1 - r)^n
//   is below 2.2250738585072014e-307 the inversion cannot start: the first
//   time on a generator the note "The RANBIN function has underflowed. ..."
//   is written to the log (host.LogText, prefixed "NOTE: ") and the missing
//   value is returned.  n < 0, p outside [0, 1] or non-finite arguments give
//   the missing value.
double RngBinomial(double n, double p, RngState* rng);

// RngGamma(shape, rng): a Gamma(shape, 1) variate.  Shape 1: -ln U.  Shape
//   above 1 (the library asks for whole shapes): Cheng's 1977 rejection
//   algorithm GB (b = a - ln 4, c = a + sqrt(2a - 1) kept while the shape
//   repeats).  A shape below 1 or non-finite gives the missing value.
double RngGamma(double shape, RngState* rng);

// RngDiscrete(count, probs, rng): one uniform U; the smallest i in 1 ..
//   count with U <= probs[0] + ... + probs[i-1], or count + 1 when the sum
//   never reaches U.
std::int32_t RngDiscrete(std::int32_t count, const double* probs, RngState* rng);

// DistSample(rec): fills rec.DemandSamples[0 .. SampleCount-1] with variates
//   of the record's fitted type (DistType 1-7) drawn from rec.Rng:
//     Poisson           RngPoisson(Lambda)
//     Normal            StdDev Z + Mean, the Z from one array request
//     TwoPoint          U from one array request; TwoPointHigh - 1 when
//                       TwoPointProb < U, else TwoPointHigh
//     MixedBinomial     U_i from one array request, then
//                       RngBinomial(k + 1, p) when MixBinWeight < U_i, else
//                       RngBinomial(k, p)
//     MixedNegBinomial  U_i as above; r = k + 1 when MixNegBinWeight < U_i,
//                       else k; RngPoisson((1 - p)/p RngGamma(r))
//     MixedGeometric    U_i as above; p = MixGeoP2 when MixGeoWeight < U_i,
//                       else MixGeoP1; RngPoisson((1 - p)/p RngGamma(1))
//     MixedNormal       U_i as above; StdDev2 Z + Mean2 when Weight1 < U_i,
//                       else StdDev1 Z + Mean1, one single RngNormal per value
//   Negative values of the normal types become 0.  Then, when
//   DemandInterval > 1.0000000105367122, each value is set to 0 when
//   1/DemandInterval < U (one fresh uniform per value, in order), so that a
//   period has demand with probability 1/DemandInterval.
//   The selector uniforms are held in DemandSamples itself until each is
//   replaced by its value, so no work array is needed and the stream is the
//   one the array requests describe.
//   Returns 0 (also for SampleCount <= 0, which draws nothing), or 1
//   (kStatusFailed, nothing drawn) when DemandSamples or Rng is null or the
//   record is not fitted.
Status DistSample(DistRecord& rec);

// ---------------------------------------------------------------------------
// Order quantity and inventory-position offsets (ordering.cpp)
// ---------------------------------------------------------------------------
// The level searches above assume every order raises the inventory position
// exactly to the order-up-to level.  When orders are placed only in some
// periods (OrderFlags over a cycle of CycleLength periods), raised to whole
// lots (LotSize) and bounded (OrderMin, OrderMax), the position after
// ordering varies; these operations size such orders and search levels over
// the simulated distribution of that position.  Work arrays come from
// rec.Pool through rec.Host (Alloc; Free when set) and are zero-filled; a
// record without a host cannot allocate (1016).

// The distribution of the position after ordering is held in at most
// kMaxOffsetCells cells, whatever the lots and order limits: a span of more
// whole units is held in cells of several units each.  Positions more than
// kMaxOffsetUnits - 1 units above the lowest, where doubles no longer hold
// every whole number, count in the last cell.
inline constexpr std::int64_t kMaxOffsetCells = 65536;
inline constexpr double kMaxOffsetUnits = 9007199254740992.0;  // 2^53

// EvalCoverPeriods(rec): CoverPeriods = the expected number of periods until
//   the cumulative demand exceeds OrderQty - 1 units, by the renewal
//   recursion u_0 = 1/(1 - p_0), u_i = sum_{k=1..i} p_k u_{i-k} / (1 - p_0),
//   CoverPeriods = u_0 + ... + u_{N-1}, N = floor(OrderQty), where p is the
//   per-period demand (PeriodMean, PeriodVar) fitted with FitDiscrete.  For
//   N >= 1001 the grid is coarsened to 1000 cells of width c = N/1000 with
//   p_0 = F(0), p_i = F(ic) - F((i-1)c).  N < 1 gives 0; demand that is
//   never positive (p_0 = 1) gives kHugeGuard; a non-finite OrderQty gives
//   the missing value.  Level, Pdf and DistType are restored; the parameters
//   and Cdf keep the fit.  Returns 0, or 1016 when the work array of 2N
//   doubles cannot be allocated (CoverPeriods unchanged).
Status EvalCoverPeriods(DistRecord& rec);

// SolveOrderQty(rec): OrderQty = the quantity whose coverage meets the target
//   a held in CoverPeriods (per-period mean m = PeriodMean): ceil(m a) for
//   PeriodVar < kZeroTol; 1 when ceil(m a) < 1.01; otherwise expansion from
//   e = ceil(m a) in steps of 1 + ceil(m) until the coverage reaches a (at
//   most 100 steps, then message 748/313 through rec.Host: the coarse
//   grid of quantities above 1000 cannot cover more than about 1000 / P(D >
//   0) periods), then bisection on whole quantities, stopping when a
//   coverage is within 1 % of a.  CoverPeriods holds a again on return.  A
//   non-finite m or a gives the missing value.  Returns 0, or 1016 when
//   EvalCoverPeriods could not allocate (OrderQty then unchanged).
Status SolveOrderQty(DistRecord& rec);

// SimulatePositionOffsets(rec): simulates the inventory position over the
//   SampleCount periods of DemandSamples, starting at S = Level with
//   reorder level s = ReorderLevel: in a period i whose flag
//   OrderFlags[i mod CycleLength] is 1 and where the position is at most
//   s + 1e-5, it orders t = S - position rounded up to a multiple of LotSize
//   (when above 1), then OrderMin when t < OrderMin, else min(t, OrderMax).
//   The position after ordering is recorded, then the period's demand taken.
//   With max and min the largest and smallest positions after ordering (max
//   starting at 0): OffsetMax = max - S, OffsetMin = min - S, OffsetShift =
//   s - min, and the whole units the positions span are
//   u = max(floor(max - min), floor(OffsetMax) - floor(OffsetMin)), at most
//   kMaxOffsetUnits - 1 (a position farther above min counts in the last
//   cell).
//   Results: OffsetProbs (a new array from rec.Pool, owned by the pool) of
//   OffsetCells cells of OffsetWidth whole units each: cell d holds the share
//   of periods whose position after ordering p has
//   floor(floor(p - min) / OffsetWidth) = d.  While u < kMaxOffsetCells the
//   cells are single units (OffsetWidth 1, OffsetCells u + 1: cell d holds
//   the positions in [min + d, min + d + 1)); above, OffsetWidth =
//   ceil((u + 1) / kMaxOffsetCells) and OffsetCells = floor(u / OffsetWidth)
//   + 1, at most kMaxOffsetCells.
//   Every reader of OffsetProbs takes its size from OffsetCells.
//   Null OrderFlags or CycleLength < 1 means every period may order; a
//   non-finite demand sample counts as no demand; SampleCount < 1 gives the
//   single offset 0 (OffsetProbs = {1}, one cell).  Returns 0; 1016 when an
//   allocation fails; 1 (kStatusFailed) when S, s, OrderMin or OrderMax is
//   not finite, DemandSamples is null with SampleCount >= 1, or the span is
//   not finite (nothing is then kept).
Status SimulatePositionOffsets(DistRecord& rec);

// SolveLevelOverOffsetsFor{ReadyRate,FillRate,BackorderRatio}(rec): the
//   reorder level whose measure, averaged over the offsets of
//   SimulatePositionOffsets, meets the target read from the measure's field:
//   protection demand below kZeroTol: Level = Up(ProtectionMean) and
//   ReorderLevel = Level - OrderQty; otherwise the plain level search gives
//   S0, and with w = OffsetCells - 1 and c = OffsetWidth (whole part; 1
//   when not above 1): w <= 1 keeps
//   Level = S0 with ReorderLevel = S0 (continuous) or S0 - 1; otherwise the
//   measure is evaluated at base + k c, k = 0 .. 2w (base = S0 - w c) into
//   OffsetScratch, A(j) = sum over d = 0 .. w of OffsetProbs[d]
//   OffsetScratch[d + j] (cells with probability <= kZeroTol skipped), and
//   bisection over j = 0 .. w + 1 finds the first j whose average meets the
//   target (ready and fill rate: target < A(j); backorder ratio: A(j) <
//   target), or w + 1.  Single-unit cells (c = 1): the shift is j.  Wider
//   cells: for 0 < j <= w a bisection over the whole shifts u in
//   ((j - 1) c, j c] of the averages sum_d OffsetProbs[d] M(base + u + d c)
//   finds the first that meets the target; j = 0 gives shift 0 and j = w + 1
//   the shift w c + 1.  Each position counts at the low edge of its cell, so
//   with monotone measures the level found with wider cells is at most
//   c - 1 units above the one single-unit cells give, never below it.  Then
//   ReorderLevel = ceil(base) + shift + OffsetShift (raised to a whole
//   number for integer levels) and Level = floor(OrderQty) + ReorderLevel.
//   The measure's field holds the target again on return.
//   OffsetScratch (2w + 1 doubles) null: taken from rec.Pool (and freed
//   when rec.Host->Free is set).  Returns 0; 1016 when that allocation fails;
//   1 (kStatusFailed) when OffsetProbs is null, or OffsetWidth is not
//   below kMaxOffsetUnits, while w > 1.
Status SolveLevelOverOffsetsForReadyRate(DistRecord& rec);
Status SolveLevelOverOffsetsForFillRate(DistRecord& rec);
Status SolveLevelOverOffsetsForBackorderRatio(DistRecord& rec);

// ---------------------------------------------------------------------------
// Serial chain (serial.cpp)
// ---------------------------------------------------------------------------
// A serial chain is an array of n records, stage 0 first: stage 0 faces the
// external demand, stage i is replenished by stage i + 1 only, and stage
// n - 1 by an outside source that delivers at once.  The caller fills per
// stage: Host (the step's host record), Level (0), ContinuousLevels (stage
// 0's value holds for the chain), HoldingCost, PenaltyCost (stage 0's
// only), LeadTimePeriods, ReviewPeriods,
// ProtectionMean, ProtectionVar (the stage's own demand over L + R periods)
// and the model request in DistType.  Each stage i >= 1 keeps in DelayMean
// and DelayVar the waiting, in periods, that its backlog adds to the lead
// time of stage i - 1: Little's law on its period backlog (b, s) with e its
// demand per period and v its ProtectionVar, DelayMean = b/e and DelayVar =
// (s e - b v/(L + R))/e^3 (0 when negative, when DelayMean is below 2^-53
// while the variance is above it, and both 0 for a stage without demand).

// EvalSerialStage(top, stages, final): evaluates stages top, top - 1, ..., 0
//   at their current levels, top with its own protection-interval demand and
//   every stage below with its demand over L + R + DelayMean of the stage
//   above (variance T v/(L + R) + e^2 DelayVar of the stage above); writes
//   the DelayMean/DelayVar of stages top .. 1 and the chain's ready rate
//   into stage 0's ReadyRate.  With final = 1 it also writes ReadyRate,
//   FillRate and BackorderRatio of every stage.  Levels and inputs stay as
//   they were; returns 0.
Status EvalSerialStage(int top, DistRecord* stages, int final);

// SolveSerialChain(n, stages): order-up-to levels from the newsvendor
//   fractiles of the installation holding costs h_i and stage 0's penalty p
//   (h_0 raised to kZeroTol; every fractile capped at 0.99999):
//   n = 1: ReadyRate = p/(h_0 + p), the level meeting it, FillRate and
//   BackorderRatio at that level.  Otherwise stage 0 meets c = (h_1 + p)/
//   (h_0 + p) alone; then for j = 1 .. n - 1, with c lowered to (h_(j+1) +
//   p)/(h_0 + p) (p/(h_0 + p) for the last stage), stage j keeps level 0
//   when the chain j .. 0 reaches c without stock there, and otherwise gets
//   the level at which the chain's ready rate meets c: doubling from the
//   level of stage j - 1 (at least 1), then bisection (whole levels unless
//   ContinuousLevels), both to within 1e-5 of c and at most 100 steps each
//   (message 748/313 through stage 0's Host at the limit, keeping the last
//   upper level).  Finally EvalSerialStage(n - 1, stages, 1).  Returns 0.
Status SolveSerialChain(int n, DistRecord* stages);

}  // namespace tov::dist

#endif  // TOV_DISTLIB_DISTLIB_H
