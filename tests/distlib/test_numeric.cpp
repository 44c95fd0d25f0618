// The shared numeric conversions: truncation toward zero into 32 and 16
// bits, capped at the range, with missing, NaN and infinities giving 0.

#include "distlib/numeric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using tov::num::TruncateInt16;
using tov::num::TruncateInt32;

double HostMissing() {
    // All exponent bits are set and the fraction is non-zero, so this is a NaN with its own
    // payload; memcpy keeps the pattern, where a numeric conversion would give a large finite
    // value.
    const std::uint64_t bits = 0xFFFFD10000000000ULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

TEST(Numeric, TruncationTowardZeroCappedAtTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double In;
        int32_t Int32;
        int16_t Int16;
    };
    // Each width caps on its own: 40000.2 gives 40000 and 32767, while cutting 40000 to 16 bits
    // would give -25536.
    const Case cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {-0.5, 0, 0},
        {2147483646.7, 2147483646, 32767},
        {2147483647.0, 2147483647, 32767},
        {3e9, 2147483647, 32767},
        {-2147483648.0, -2147483647 - 1, -32768},
        {-1e300, -2147483647 - 1, -32768},
        {40000.2, 40000, 32767},
        {-40000.2, -40000, -32768},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {HostMissing(), 0, 0},
        {inf, 0, 0},
        {-inf, 0, 0},
    };
    for (const Case& c : cases) {
        // EXPECT keeps later rows running after a mismatch; the streamed input tells which row
        // failed.
        EXPECT_EQ(TruncateInt32(c.In), c.Int32) << c.In;
        EXPECT_EQ(TruncateInt16(c.In), c.Int16) << c.In;
    }
}

}  // namespace
