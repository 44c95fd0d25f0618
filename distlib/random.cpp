// random.cpp - random generator objects and the variates drawn from them:
// uniform (MT19937), normal (polar method), Poisson, binomial, gamma, a
// discrete inverse transform, and demand samples of a fitted record.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <cmath>
#include <limits>

namespace tov::dist {

using namespace detail;

namespace {

// Turns one stream of 32-bit words into variates of several distributions. NextWord supplies the
// words and NextUniform the uniforms, so every draw advances the same state and a seed repeats a
// run only if the calls come in the same order. The generator also keeps constants derived from
// its last Poisson, binomial and gamma parameters and recomputes them when a parameter changes.
// RngCreate has to come first and RngDestroy last; DistSample chooses a sampler by the record's
// kind and fills its sample array.
constexpr int kMtShift = 397;  // M of MT19937
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFu;
constexpr std::uint32_t kSeedMultiplier = 69069u;
constexpr double kTwoPi = 6.283185307179586;

// The walks of the discrete inversions stop when the cumulative probability
// can no longer grow in double precision or the terms have become negligible.
constexpr double kSumCap = 0.9999999999999999;
constexpr double kTermFloor = 1.1102230246251565e-16;           // 2^-53
constexpr double kBinomialTermFloor = 2.2250738585072014e-307;  // smallest normal double

// Sample thinning applies above this average interval between demands.
constexpr double kIntermittent = num::kOnePlusZeroTol;

constexpr char kUnderflowNote[] =
    "NOTE: The RANBIN function has underflowed. Try multiple smaller values for the number of "
    "trials and add the variates.";

// The twist of the whole state at once.  The constant is added where the
// low bit of y is set, as a mask (0 - 1 is all ones) so that each loop runs
// without a branch and the compiler can treat several words at a time.
void TwistWords(std::uint32_t* mt, std::uint32_t a) {
    int k = 0;
    for (; k < kMtWords - kMtShift; ++k) {
        const std::uint32_t y = (mt[k] & kUpperMask) | (mt[k + 1] & kLowerMask);
        mt[k] = mt[k + kMtShift] ^ (y >> 1) ^ ((0u - (y & 1u)) & a);
    }
    for (; k < kMtWords - 1; ++k) {
        const std::uint32_t y = (mt[k] & kUpperMask) | (mt[k + 1] & kLowerMask);
        mt[k] = mt[k + kMtShift - kMtWords] ^ (y >> 1) ^ ((0u - (y & 1u)) & a);
    }
    const std::uint32_t y = (mt[kMtWords - 1] & kUpperMask) | (mt[0] & kLowerMask);
    mt[kMtWords - 1] = mt[kMtShift - 1] ^ (y >> 1) ^ ((0u - (y & 1u)) & a);
}

void Twist(RngState* g) {
    TwistWords(g->Mt, g->MatrixA);
    g->Index = 0;
}

inline std::uint32_t Temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// y 2^-32 for a tempered word y.  The word goes through a signed
// conversion (y - 2^31 as a signed value, plus 2^31), which processors
// convert several at a time; every step is exact, so the value is the same
// as that of the unsigned conversion.
inline double UnitOf(std::uint32_t y) {
    const auto centred = static_cast<std::int32_t>(y ^ kUpperMask);
    return (static_cast<double>(centred) + 2147483648.0) * 0x1p-32;
}

inline std::uint32_t NextWord(RngState* g) {
    if (g->Index >= kMtWords) Twist(g);
    return Temper(g->Mt[g->Index++]);
}

// The result lies strictly between 0 and 1, from 2^-32 to 1 - 2^-32. Zero words are drawn again
// because callers take log(u), and the gamma sampler also divides by 1 - u.
inline double NextUniform(RngState* g) {
    std::uint32_t y;
    do {
        y = NextWord(g);
    } while (y == 0u);
    return static_cast<double>(y) * 0x1p-32;
}

// The words of count uniforms from the state mt at index (the words a
// uniform skips left out), into out when it is not null; index moves past
// them.  Tempering maps only 0 to 0, so a skipped word is a state word 0,
// and a block without one is taken whole.
void FillWords(std::uint32_t* mt, std::int32_t& index, std::uint32_t a, std::uint32_t* out,
               std::int64_t count) {
    while (count > 0) {
        if (index >= kMtWords) {
            TwistWords(mt, a);
            index = 0;
        }
        const std::int32_t avail = kMtWords - index;
        const std::int32_t take = count < avail ? static_cast<std::int32_t>(count) : avail;
        const std::uint32_t* w = mt + index;
        std::int32_t zeros = 0;
        if (out != nullptr) {
            for (std::int32_t i = 0; i < take; ++i) {
                const std::uint32_t y = Temper(w[i]);
                zeros += y == 0u ? 1 : 0;
                out[i] = y;
            }
        } else {
            for (std::int32_t i = 0; i < take; ++i) zeros += w[i] == 0u ? 1 : 0;
        }
        if (zeros == 0) {
            index += take;
            if (out != nullptr) out += take;
            count -= take;
            continue;
        }
        // Word by word to the end of the block, past its zeros.
        std::int32_t got = 0;
        while (index < kMtWords && got < take) {
            const std::uint32_t y = Temper(mt[index++]);
            if (y == 0u) continue;
            if (out != nullptr) out[got] = y;
            ++got;
        }
        if (out != nullptr) out += got;
        count -= got;
    }
}

// One pair of the polar method.  s = 0 is rejected besides s >= 1: it would
// give ln 0 / 0 (probability 2^-64, but a NaN sample is never acceptable).
void NormalPair(RngState* g, double& first, double& second) {
    double u, w, s;
    do {
        u = 2.0 * NextUniform(g) - 1.0;
        w = 2.0 * NextUniform(g) - 1.0;
        s = u * u + w * w;
    } while (s >= 1.0 || s == 0.0);
    // For u = 0.6 and w = 0, s is 0.36 and f about 2.382, which gives the pair 1.429 and 0.
    // Rejected points make the number of words used vary from call to call.
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    first = u * f;
    second = w * f;
}

// Box-Muller with the cosine, as the rounded-normal approximations use it:
// the radius sqrt(-2 ln U1) and the cosine of 2 pi U2, kept apart so that
// each formula multiplies them in its own order.
struct BoxMuller {
    double Radius, Cosine;
};
inline BoxMuller BoxMullerCos(RngState* g) {
    const double u1 = NextUniform(g);
    const double u2 = NextUniform(g);
    return {std::sqrt(-2.0 * std::log(u1)), std::cos(kTwoPi * u2)};
}

// ---------------------------------------------------------------------------
// Draws by arrays
// ---------------------------------------------------------------------------
//
// The array requests take the words of the state a block at a time: the
// words from the current position on are tempered and converted in one loop,
// and the position then moves past exactly the words the values used.  A
// stream so gives the same values in the same order whether they are asked
// for one by one or by arrays of any length, and is left where the draws one
// by one would leave it (the next twist, too, happens at the same draw).  A
// tempered word 0, which the uniform skips, is rare enough (2^-32 a word)
// for the block that holds one to be drawn value by value.

constexpr int kBlockPairs = kMtWords / 2;
// Values per chunk where a variate needs a work array of its own.
constexpr std::int32_t kChunk = 256;

// count uniforms, as count calls of NextUniform.
void FillUniforms(RngState* g, double* out, std::int32_t count) {
    while (count > 0) {
        if (g->Index >= kMtWords) Twist(g);
        const std::int32_t avail = kMtWords - g->Index;
        const std::int32_t take = count < avail ? count : avail;
        const std::uint32_t* mt = g->Mt + g->Index;
        std::int32_t zeros = 0;
        for (std::int32_t i = 0; i < take; ++i) {
            const std::uint32_t y = Temper(mt[i]);
            zeros += y == 0u ? 1 : 0;
            out[i] = UnitOf(y);
        }
        if (zeros == 0) {
            g->Index += take;
        } else {
            for (std::int32_t i = 0; i < take; ++i) out[i] = NextUniform(g);
        }
        out += take;
        count -= take;
    }
}

// `pairs` pairs of the polar method into out (first, second, first, ...), as
// that many calls of NormalPair: the candidate pairs of a block are formed
// together, the accepted ones moved to the front in their order, and the
// logarithms and roots taken over the array of those.  The position moves
// to just past the last pair used.  A pair whose two words straddle the end
// of the state is drawn by NormalPair.
void PolarPairs(RngState* g, double* out, std::int32_t pairs) {
    double unit[kMtWords];
    double cu[kBlockPairs], cw[kBlockPairs], cs[kBlockPairs], logs[kBlockPairs];
    std::int32_t end[kBlockPairs];
    while (pairs > 0) {
        if (g->Index >= kMtWords) Twist(g);
        const std::int32_t avail = (kMtWords - g->Index) / 2;
        // About pi/4 of the candidates are accepted: a quarter more than are
        // needed (and a few) mostly suffice in one pass.
        const std::int32_t want = pairs + pairs / 4 + 4;
        const std::int32_t take = want < avail ? want : avail;
        std::int32_t zeros = 0;
        if (take > 0) {
            const std::uint32_t* mt = g->Mt + g->Index;
            for (std::int32_t i = 0; i < 2 * take; ++i) {
                const std::uint32_t y = Temper(mt[i]);
                zeros += y == 0u ? 1 : 0;
                unit[i] = UnitOf(y);
            }
        }
        if (take == 0 || zeros != 0) {
            NormalPair(g, out[0], out[1]);
            out += 2;
            --pairs;
            continue;
        }
        std::int32_t kept = 0;
        for (std::int32_t j = 0; j < take; ++j) {
            const double u = 2.0 * unit[2 * j] - 1.0;
            const double w = 2.0 * unit[2 * j + 1] - 1.0;
            const double s = u * u + w * w;
            cu[kept] = u;
            cw[kept] = w;
            cs[kept] = s;
            end[kept] = 2 * j + 2;
            kept += (s < 1.0 && s != 0.0) ? 1 : 0;
        }
        const std::int32_t used = kept < pairs ? kept : pairs;
        // Done: up to the last pair used; otherwise every candidate was read.
        g->Index += used == pairs ? end[used - 1] : 2 * take;
        for (std::int32_t i = 0; i < used; ++i) logs[i] = std::log(cs[i]);
        for (std::int32_t i = 0; i < used; ++i) {
            const double f = std::sqrt(-2.0 * logs[i] / cs[i]);
            out[2 * i] = cu[i] * f;
            out[2 * i + 1] = cw[i] * f;
        }
        out += 2 * used;
        pairs -= used;
    }
}

// count standard normals: the spare first when there is one and
// take_spare says so, then polar pairs, the second value of a last odd pair
// kept as the spare.
void NormalsFromPairs(RngState* g, double* out, std::int32_t count, bool take_spare) {
    std::int32_t i = 0;
    if (count > 0 && take_spare && g->SpareValid) {
        out[i++] = g->SpareNormal;
        g->SpareValid = 0;
    }
    const std::int32_t pairs = (count - i) / 2;
    PolarPairs(g, out + i, pairs);
    i += 2 * pairs;
    if (i < count) {
        NormalPair(g, out[i], g->SpareNormal);
        g->SpareValid = 1;
    }
}

// count standard normals as count single requests of RngNormal: the spare
// first whenever there is one.
void NormalSingles(RngState* g, double* out, std::int32_t count) { NormalsFromPairs(g, out, count, true); }

// ---------------------------------------------------------------------------
// Poisson
// ---------------------------------------------------------------------------

// P_m(m) = e^-m m^m / m! and F_m(m) of a Poisson(m) variable, m < 85, kept in
// the generator once computed.  P_m(m) = e^-StirlErr(m) / sqrt(2 pi m) holds
// exactly and keeps full accuracy; F_m(m) sums the terms P_m(i) = P_m(i+1)
// (i+1)/m from the smallest up, the same terms the walk down subtracts.
void ModeValues(RngState* g, int m) {
    // A positive ModeCdf[m] doubles as the mark that m is done. The table outlives a change of
    // mean, so mixtures that bring a new rate with each draw still sum the terms once per m.
    if (g->ModeCdf[m] > 0.0) return;
    if (m == 0) {
        g->ModePmf[0] = 1.0;
        g->ModeCdf[0] = 1.0;
        return;
    }
    const double md = static_cast<double>(m);
    const double pmf = std::exp(-StirlErr(md)) / std::sqrt(kTwoPi * md);
    double terms[kPoissonNormalFrom];
    terms[m] = pmf;
    // For m = 1 the pmf is 0.3679, terms[0] becomes 0.3679 * 1 / 1, and the sum is 0.7358.
    for (int i = m; i > 0; --i) terms[i - 1] = terms[i] * i / md;
    double sum = 0.0;
    for (int i = 0; i <= m; ++i) sum += terms[i];
    g->ModePmf[m] = pmf;
    g->ModeCdf[m] = sum;
}

// Chooses the method by the mean: 1 is the rounded normal for large means, 2 starts at the mode, 3
// walks up from zero. Whole means below 8 also take method 2, since their walk needs no fractional
// part. So 5 and 12.3 use method 2 and 5.5 uses method 3.
void PoissonSetup(RngState* g, double mean) {
    g->PoisMean = mean;
    if (mean >= kPoissonNormalFrom) {
        g->PoisMethod = 1;
        g->PoisSqrtMean = std::sqrt(mean);
        return;
    }
    const double m = std::floor(mean);
    const bool whole = m == mean;
    g->PoisExpMean = std::exp(-mean);
    if (mean >= 8.0 || whole) {
        g->PoisMethod = 2;
        g->PoisWhole = m;
        g->PoisFractional = whole ? 0 : 1;
        g->PoisExpFrac = std::exp(-(mean - m));
        ModeValues(g, static_cast<int>(m));
        g->PoisModePmf = g->ModePmf[static_cast<int>(m)];
        g->PoisModeCdf = g->ModeCdf[static_cast<int>(m)];
        return;
    }
    g->PoisMethod = 3;
}

// Inversion of the uniform u from 0 for a Poisson(delta) variable with
// P(0) = p0.
double UpwardFromZero(double u, double p0, double delta) {
    double k = 0.0, term = p0, sum = p0;
    while (u > sum) {
        const double next = term * delta / (k + 1.0);
        if (sum > kSumCap) break;
        sum += next;
        if (term < kTermFloor) break;
        k += 1.0;
        term = next;
    }
    return k;
}

// Inversion of the uniform u from the mode m of Poisson(m).
double FromMode(const RngState* g, double u) {
    const double m = g->PoisWhole;
    double c = m, term = g->PoisModePmf, sum = g->PoisModeCdf;
    if (u > sum) {
        while (u > sum && sum < kSumCap && term > kTermFloor) {
            term *= m / (c + 1.0);
            sum += term;
            c += 1.0;
        }
        return c;
    }
    while (c > 0.0) {
        sum -= term;
        if (u > sum) return c;
        term *= c / m;
        c -= 1.0;
    }
    return 0.0;
}

// ---------------------------------------------------------------------------
// Binomial and gamma
// ---------------------------------------------------------------------------

void BinomialSetup(RngState* g, double n, double p) {
    g->BinN = n;
    g->BinP = p;
    g->BinMean = n * p;
    g->BinStdDev = std::sqrt(n * p * (1.0 - p));
    g->BinNormal = (n > 300.0 && n * p > 5.0 && n * (1.0 - p) > 5.0) ? 1 : 0;
    // The walk counts the rarer outcome, so r is at most 0.5 and few steps are needed; RngBinomial
    // turns the count back when p > 0.5. For p = 1, r is 0 and P(0) is 1, which leads to n.
    const double r = p < 1.0 - p ? p : 1.0 - p;
    g->BinOdds = r / (1.0 - r);
    // The ratio P(k+1)/P(k) = (n-k)/(k+1) * odds equals BinOddsN1/(k+1) - BinOdds, so each step
    // costs one division. For n = 2 and p = 0.5 the factors are 2 and 0.5, giving 0.25, 0.5, 0.25.
    g->BinOddsN1 = (n + 1.0) * g->BinOdds;
    // (1 - r)^n through log1p: 1 - r loses the digits of a small r.
    g->BinP0 = std::exp(n * Log1p(-r));
}

void GammaSetup(RngState* g, double shape) {
    g->GamShape = shape;
    // Needs a shape above 1, which RngGamma checks before it calls this.
    const double root = std::sqrt(2.0 * shape - 1.0);
    g->GamB = shape - 1.3862943611198906;  // a - ln 4
    g->GamC = shape + root;
    g->GamSqrt = root;
}

// The walks of the Poisson inversions by table.  Every walk of one mean
// goes through the same terms and cumulative sums, whatever its uniform: the
// uniform only decides where the walk stops.  An array of values of one mean
// so computes those sums once, by the very operations of the walk, in one
// table in increasing order, and each value is the number of table entries
// below its uniform (a search without branches); the results are those of
// the walks.  A walk longer than the table (none of the means the methods
// take comes near it) is walked as before.
constexpr int kWalkTable = 256;

// The number of entries of t[0 .. n) below u, t in increasing order.
inline int CountBelow(const double* t, int n, double u) {
    if (n <= 0) return 0;
    const double* base = t;
    while (n > 1) {
        const int half = n / 2;
        base = u > base[half] ? base + half : base;
        n -= half;
    }
    return static_cast<int>(base - t) + (u > *base ? 1 : 0);
}

// The walk up from 0 for mean delta with P(0) = p0 (UpwardFromZero): it
// stops at the first step i with u <= Sum[i], or at Length, where the sum or
// the term ends it whatever u.
struct ZeroWalk {
    double Sum[kWalkTable];
    int Length = 0;
    double P0 = 0.0, Delta = 0.0;
};
void BuildZeroWalk(ZeroWalk& w, double p0, double delta) {
    w.P0 = p0;
    w.Delta = delta;
    double k = 0.0, term = p0, sum = p0;
    int i = 0;
    for (; i < kWalkTable; ++i) {
        w.Sum[i] = sum;
        const double next = term * delta / (k + 1.0);
        if (sum > kSumCap) break;
        sum += next;
        if (term < kTermFloor) break;
        k += 1.0;
        term = next;
    }
    w.Length = i;
}
inline double WalkFromZero(const ZeroWalk& w, double u) {
    const int i = CountBelow(w.Sum, w.Length, u);
    if (i == kWalkTable) return UpwardFromZero(u, w.P0, w.Delta);
    return static_cast<double>(i);
}

// The walks from the mode m (FromMode) in one table: the sums the walk down
// leaves after m, m - 1, ..., 1 subtractions (it answers c when u exceeds
// the sum without the terms of c .. m), then the sums of the walk up, from
// F_m(m) on, up to where the sum or the term ends it.  The answer is the
// number of entries below u either way.
struct ModeWalk {
    double Table[kPoissonNormalFrom + kWalkTable];
    int Length = 0;
    bool Full = false;  // the walk up did not end within the table
};
void BuildModeWalk(ModeWalk& w, const RngState* g) {
    const double m = g->PoisWhole;
    const int down = static_cast<int>(m);
    double c = m, term = g->PoisModePmf, sum = g->PoisModeCdf;
    for (int j = 1; c > 0.0; ++j) {
        sum -= term;
        w.Table[down - j] = sum;
        term *= c / m;
        c -= 1.0;
    }
    double* up = w.Table + down;
    c = m;
    term = g->PoisModePmf;
    sum = g->PoisModeCdf;
    int s = 0;
    for (; s < kWalkTable; ++s) {
        if (!(sum < kSumCap && term > kTermFloor)) break;
        up[s] = sum;
        term *= m / (c + 1.0);
        sum += term;
        c += 1.0;
    }
    w.Length = down + s;
    w.Full = s == kWalkTable;
}
inline double WalkFromMode(const ModeWalk& w, const RngState* g, double u) {
    const int c = CountBelow(w.Table, w.Length, u);
    if (w.Full && c == w.Length) return FromMode(g, u);
    return static_cast<double>(c);
}

// count Poisson(mean) variates, as count calls of RngPoisson: each method
// reads a fixed number of uniforms per value (two for the rounded normal and
// for a mean with a fractional part from the mode, one otherwise), so the
// uniforms of a chunk are drawn at once and the values taken from them in
// order.
void PoissonArray(RngState* g, double mean, double* out, std::int32_t count) {
    if (!(mean >= 0.0) || !std::isfinite(mean)) {
        for (std::int32_t i = 0; i < count; ++i) out[i] = MissingValue();
        return;
    }
    if (mean != g->PoisMean) PoissonSetup(g, mean);
    const int method = g->PoisMethod;
    const bool fractional = method == 2 && g->PoisFractional;
    const int per = method == 1 || fractional ? 2 : 1;
    ModeWalk mode;
    ZeroWalk zero;
    if (method == 2) BuildModeWalk(mode, g);
    if (fractional) BuildZeroWalk(zero, g->PoisExpFrac, mean - g->PoisWhole);
    if (method == 3) BuildZeroWalk(zero, g->PoisExpMean, mean);
    double u[2 * kChunk];
    for (std::int32_t at = 0; at < count; at += kChunk) {
        const std::int32_t n = count - at < kChunk ? count - at : kChunk;
        double* x = out + at;
        FillUniforms(g, u, per * n);
        if (method == 1) {
            for (std::int32_t i = 0; i < n; ++i) {
                const double radius = std::sqrt(-2.0 * std::log(u[2 * i]));
                const double cosine = std::cos(kTwoPi * u[2 * i + 1]);
                const double v = std::floor(mean + 0.5 + g->PoisSqrtMean * radius * cosine);
                x[i] = v < 0.0 ? 0.0 : v;
            }
        } else if (fractional) {
            for (std::int32_t i = 0; i < n; ++i)
                x[i] = WalkFromMode(mode, g, u[2 * i]) + WalkFromZero(zero, u[2 * i + 1]);
        } else if (method == 2) {
            for (std::int32_t i = 0; i < n; ++i) x[i] = WalkFromMode(mode, g, u[i]);
        } else {
            for (std::int32_t i = 0; i < n; ++i) x[i] = WalkFromZero(zero, u[i]);
        }
    }
}

// The inversion of the binomial by table, as the Poisson walks: the
// cumulative sums of one (n, p) while the walk may go on.  False when the
// generator takes another method for (n, p), cannot invert, or the table
// does not hold the whole walk or is not in increasing order (the terms
// beyond n can round below 0): the values are then drawn one by one.
struct BinomialWalk {
    double Cum[kWalkTable];
    int Length = 0;
};
bool BuildBinomialWalk(BinomialWalk& w, RngState* g, double n, double p) {
    if (!std::isfinite(n) || !std::isfinite(p) || n < 0.0 || p < 0.0 || p > 1.0) return false;
    if (n != g->BinN || p != g->BinP) BinomialSetup(g, n, p);
    if (g->BinNormal || g->BinP0 < kBinomialTermFloor) return false;
    double k = 0.0, term = g->BinP0, cum = g->BinP0;
    int s = 0;
    for (; s < kWalkTable; ++s) {
        if (!(cum <= kSumCap && term >= kBinomialTermFloor)) break;
        if (s > 0 && cum < w.Cum[s - 1]) return false;
        w.Cum[s] = cum;
        term *= g->BinOddsN1 / (k + 1.0) - g->BinOdds;
        cum += term;
        k += 1.0;
    }
    w.Length = s;
    return s < kWalkTable;
}

// The mixed binomial samples for the selectors in out (MixedBinomial of
// DistSample), the binomial of each value drawn from the next uniform;
// false (nothing drawn) when either component cannot be drawn by table.
bool MixedBinomialByTable(RngState* g, const DistParams& q, double* out, std::int32_t count) {
    const double lo = q.MixBinK, hi = q.MixBinK + 1.0, p = q.MixBinP;
    BinomialWalk low, high;
    if (!BuildBinomialWalk(low, g, lo, p) || !BuildBinomialWalk(high, g, hi, p)) return false;
    const bool upper = p > 0.5;
    bool lastSecond = false;
    double u[kChunk];
    for (std::int32_t at = 0; at < count; at += kChunk) {
        const std::int32_t m = count - at < kChunk ? count - at : kChunk;
        FillUniforms(g, u, m);
        for (std::int32_t i = 0; i < m; ++i) {
            const bool second = q.MixBinWeight < out[at + i];
            lastSecond = second;
            const BinomialWalk& w = second ? high : low;
            const double trials = second ? hi : lo;
            double k = CountBelow(w.Cum, w.Length, u[i]);
            if (k > trials) k = trials;
            out[at + i] = upper ? trials - k : k;
        }
    }
    // The generator keeps the set-up of the last value's trials, as single
    // draws leave it.
    const double last = lastSecond ? hi : lo;
    if (last != g->BinN) BinomialSetup(g, last, p);
    return true;
}

double ClockSeedFrom(const HostRecord& host) {
    const double t = host.CurrentTime ? host.CurrentTime(host.Ctx) : 0.0;
    const double x = t * 0.001;
    if (!std::isfinite(x)) return 1.0;
    return std::floor((x - std::floor(x)) * 1e9) + 1.0;
}

}  // namespace

namespace detail {

std::uint32_t MtTemper(std::uint32_t y) { return Temper(y); }

double BinomialUnderflow(RngState* g) {
    // The flag limits the note to one per generator, while each call still returns the missing
    // value.
    if (g->BinUnderflowNoted == 0) {
        g->BinUnderflowNoted = 1;
        if (g->Host.LogText) g->Host.LogText(g->Host.Ctx, kUnderflowNote);
    }
    return MissingValue();
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Generator objects
// ---------------------------------------------------------------------------

RngState* RngCreate(std::uint32_t seed, const HostRecord& host) {
    if (!host.CreatePool || !host.Alloc || !host.ReleasePool) return nullptr;
    void* pool = host.CreatePool(host.Ctx);
    if (pool == nullptr) return nullptr;
    auto* g = static_cast<RngState*>(host.Alloc(host.Ctx, pool, sizeof(RngState)));
    if (g == nullptr) {
        host.ReleasePool(host.Ctx, pool);
        return nullptr;
    }
    if (seed == 0u) seed = static_cast<std::uint32_t>(ClockSeedFrom(host));
    g->Seed = seed;
    g->Mt[0] = seed;
    for (int i = 1; i < kMtWords; ++i) g->Mt[i] = g->Mt[i - 1] * kSeedMultiplier;
    g->Index = kMtWords;
    g->MatrixA = kMatrixA;
    const double none = std::numeric_limits<double>::quiet_NaN();
    g->PoisMean = none;
    g->BinN = none;
    g->BinP = none;
    g->GamShape = none;
    g->Host = host;
    g->Pool = pool;
    if (host.PublishSeed) host.PublishSeed(host.Ctx, seed);
    return g;
}

Status RngDestroy(RngState* g) {
    if (g == nullptr) return kStatusOk;
    // The object lives in the pool it releases.
    const HostRecord host = g->Host;
    void* pool = g->Pool;
    return host.ReleasePool(host.Ctx, pool);
}

std::uint32_t RngSeedOf(const RngState* g) { return g->Seed; }

double RngUniform(RngState* g) { return NextUniform(g); }

void RngUniform(RngState* g, double* out, std::int32_t count) { FillUniforms(g, out, count); }

void RngPositionOf(const RngState* g, RngPosition& at) {
    static_assert(kRngStateWords == kMtWords, "a place holds the whole state");
    for (int i = 0; i < kMtWords; ++i) at.Mt[i] = g->Mt[i];
    at.Index = g->Index;
    at.MatrixA = g->MatrixA;
}

void RngUniformWords(RngPosition& at, std::uint32_t* out, std::int64_t count) {
    FillWords(at.Mt, at.Index, at.MatrixA, out, count);
}

void RngSkipUniforms(RngState* g, std::int64_t count) {
    FillWords(g->Mt, g->Index, g->MatrixA, nullptr, count);
}

double RngNormal(RngState* g) {
    if (g->SpareValid) {
        g->SpareValid = 0;
        return g->SpareNormal;
    }
    double first, second;
    NormalPair(g, first, second);
    g->SpareNormal = second;
    g->SpareValid = 1;
    return first;
}

void RngNormal(RngState* g, double* out, std::int32_t count) {
    // An array request takes the spare only when its count is odd.
    NormalsFromPairs(g, out, count, (count & 1) != 0);
}

double RngPoisson(double mean, RngState* g) {
    if (!(mean >= 0.0) || !std::isfinite(mean)) return MissingValue();
    if (mean != g->PoisMean) PoissonSetup(g, mean);
    switch (g->PoisMethod) {
    case 1: {
        const BoxMuller z = BoxMullerCos(g);
        const double x = std::floor(mean + 0.5 + g->PoisSqrtMean * z.Radius * z.Cosine);
        return x < 0.0 ? 0.0 : x;
    }
    case 2: {
        const double c = FromMode(g, NextUniform(g));
        if (g->PoisFractional == 0) return c;
        return c + UpwardFromZero(NextUniform(g), g->PoisExpFrac, mean - g->PoisWhole);
    }
    default:
        return UpwardFromZero(NextUniform(g), g->PoisExpMean, mean);
    }
}

double RngBinomial(double n, double p, RngState* g) {
    if (!std::isfinite(n) || !std::isfinite(p) || n < 0.0 || p < 0.0 || p > 1.0) return MissingValue();
    if (n != g->BinN || p != g->BinP) BinomialSetup(g, n, p);
    if (g->BinNormal) {
        for (;;) {
            const BoxMuller z = BoxMullerCos(g);
            const double x = std::floor(g->BinMean + 0.5 + z.Radius * z.Cosine * g->BinStdDev);
            if (x >= 0.0 && x <= n) return x;
        }
    }
    if (g->BinP0 < kBinomialTermFloor) return BinomialUnderflow(g);
    const double u = NextUniform(g);
    double k = 0.0, term = g->BinP0, cum = g->BinP0;
    while (u > cum && cum <= kSumCap && term >= kBinomialTermFloor) {
        term *= g->BinOddsN1 / (k + 1.0) - g->BinOdds;
        cum += term;
        k += 1.0;
    }
    // Rounding of the cumulative sum must not carry the walk past n.
    if (k > n) k = n;
    return p > 0.5 ? n - k : k;
}

double RngGamma(double shape, RngState* g) {
    if (shape == 1.0) return -std::log(NextUniform(g));
    if (!(shape > 1.0) || !std::isfinite(shape)) return MissingValue();
    if (shape != g->GamShape) GammaSetup(g, shape);
    for (;;) {
        const double u1 = NextUniform(g);
        const double u2 = NextUniform(g);
        const double v = std::log(u1 / (1.0 - u1)) / g->GamSqrt;
        const double x = shape * std::exp(v);
        // Rejection from a log-logistic proposal x. For shape 2 and u1 = u2 = 0.5, v is 0 and x is
        // 2; the left side is -2.079, the right side -1.386, so 2 is accepted.
        if (std::log(u1 * u1 * u2) <= g->GamB + g->GamC * v - x) return x;
    }
}

std::int32_t RngDiscrete(std::int32_t count, const double* probs, RngState* g) {
    const double u = NextUniform(g);
    double sum = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        sum += probs[i];
        if (u <= sum) return i + 1;
    }
    return count < 0 ? 1 : count + 1;
}

// ---------------------------------------------------------------------------
// Demand samples
// ---------------------------------------------------------------------------

Status DistSample(DistRecord& rec) {
    const std::int32_t n = rec.SampleCount;
    if (n <= 0) return kStatusOk;
    double* out = rec.DemandSamples;
    RngState* g = rec.Rng;
    if (out == nullptr || g == nullptr) return kStatusFailed;
    const DistParams& q = rec.Params;
    switch (rec.DistType) {
    case DistKind::Poisson:
        PoissonArray(g, q.Lambda, out, n);
        break;
    case DistKind::Normal:
        RngNormal(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double x = q.StdDev * out[i] + q.Mean;
            out[i] = x < 0.0 ? 0.0 : x;
        }
        break;
    case DistKind::TwoPoint:
        RngUniform(g, out, n);
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = q.TwoPointProb < out[i] ? q.TwoPointHigh - 1.0 : q.TwoPointHigh;
        break;
    // The mixtures: out[i] holds the selector U_i until its value replaces it.
    case DistKind::MixedBinomial:
        RngUniform(g, out, n);
        if (MixedBinomialByTable(g, q, out, n)) break;
        for (std::int32_t i = 0; i < n; ++i) {
            const double trials = q.MixBinWeight < out[i] ? q.MixBinK + 1.0 : q.MixBinK;
            out[i] = RngBinomial(trials, q.MixBinP, g);
        }
        break;
    case DistKind::MixedNegBinomial: {
        const double odds = (1.0 - q.MixNegBinP) / q.MixNegBinP;
        RngUniform(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double r = q.MixNegBinWeight < out[i] ? q.MixNegBinK + 1.0 : q.MixNegBinK;
            const double rate = odds * RngGamma(r, g);
            out[i] = RngPoisson(rate, g);
        }
        break;
    }
    case DistKind::MixedGeometric:
        RngUniform(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double p = q.MixGeoWeight < out[i] ? q.MixGeoP2 : q.MixGeoP1;
            const double rate = (1.0 - p) / p * RngGamma(1.0, g);
            out[i] = RngPoisson(rate, g);
        }
        break;
    case DistKind::MixedNormal: {
        // The selectors first, then one single normal per value (chunk by chunk).
        RngUniform(g, out, n);
        double z[kChunk];
        for (std::int32_t at = 0; at < n; at += kChunk) {
            const std::int32_t m = n - at < kChunk ? n - at : kChunk;
            NormalSingles(g, z, m);
            for (std::int32_t i = 0; i < m; ++i) {
                const bool second = q.Weight1 < out[at + i];
                const double x = second ? q.StdDev2 * z[i] + q.Mean2 : q.StdDev1 * z[i] + q.Mean1;
                out[at + i] = x < 0.0 ? 0.0 : x;
            }
        }
        break;
    }
    default:
        return kStatusFailed;
    }
    if (rec.DemandInterval > kIntermittent) {
        const double chance = 1.0 / rec.DemandInterval;
        double u[kChunk];
        for (std::int32_t at = 0; at < n; at += kChunk) {
            const std::int32_t m = n - at < kChunk ? n - at : kChunk;
            FillUniforms(g, u, m);
            for (std::int32_t i = 0; i < m; ++i)
                if (chance < u[i]) out[at + i] = 0.0;
        }
    }
    return kStatusOk;
}

}  // namespace tov::dist
