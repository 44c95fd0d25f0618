// Standard normal table: building into caller memory, allocation failure,
// the table the step's host record carries (and only its records see), the
// look-up rule and its edge cases, agreement of the table path with the
// formula path within the grid's resolution.

#include "distlib/distlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace tov::dist;

namespace {

// A pool stand-in: hands out zero-filled blocks, records the sizes asked
// for, and can be told to fail.
struct TestPool {
    std::vector<void*> blocks;
    std::vector<std::size_t> sizes;
    bool fail = false;
    ~TestPool() {
        for (void* b : blocks) std::free(b);
    }
    static void* Alloc(void* ctx, void*, std::size_t bytes) {
        auto* self = static_cast<TestPool*>(ctx);
        self->sizes.push_back(bytes);
        if (self->fail) return nullptr;
        void* b = std::calloc(1, bytes);
        self->blocks.push_back(b);
        return b;
    }
    // A host record that takes its memory from this pool.
    HostRecord Host() {
        HostRecord h{};
        h.Alloc = &TestPool::Alloc;
        h.Ctx = this;
        return h;
    }
};

// Each test has a step's host record of its own; its records point at it.
class NormalTableTest : public ::testing::Test {
protected:
    TestPool pool;
    HostRecord host = pool.Host();
    DistRecord NormalRecord(double mu, double sigma, double level) const;
};

DistRecord NormalTableTest::NormalRecord(double mu, double sigma, double level) const {
    DistRecord r{};
    r.Host = &host;
    r.DistType = DistKind::Normal;
    r.Params.Mean = mu;
    r.Params.StdDev = sigma;
    r.Level = level;
    return r;
}

}  // namespace

TEST_F(NormalTableTest, BuildsOneBlockOfAllRows) {
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    ASSERT_EQ(pool.sizes.size(), 1u);
    EXPECT_EQ(pool.sizes[0], 267840u);
    const NormalTableRow* t = host.NormalTable;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<const void*>(t), pool.blocks[0]);
    // The grid is accumulated: row i holds 0.001 added i times.
    double z = 0.0;
    for (int i = 0; i < kNormalTableRows; ++i) {
        if (i > 0) z += 0.001;
        ASSERT_EQ(t[i].Z, z) << i;
    }
    EXPECT_NE(t[3719].Z, 3719 * 0.001);  // accumulation differs from i * 0.001
}

TEST_F(NormalTableTest, RowsHoldTheMomentsOfZ) {
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    const NormalTableRow* t = host.NormalTable;
    // Reference values (mpmath): Phi(1) and phi(1); G(1) = phi(1) + Phi(1).
    const double phi1 = 0.24197072451914337, cdf1 = 0.84134474606854293;
    EXPECT_NEAR(t[1000].Cdf, cdf1, 1e-15);
    EXPECT_NEAR(t[1000].Pdf, phi1, 1e-15);
    EXPECT_NEAR(t[1000].OnHandLoss, phi1 + cdf1, 1e-14);
    EXPECT_EQ(t[0].Cdf, 0.5);
    EXPECT_NEAR(t[0].OnHandLoss, 0.3989422804014327, 1e-16);
    EXPECT_NEAR(t[0].OnHandSecond, 0.5, 1e-16);
    for (int i = 0; i < kNormalTableRows; ++i) {
        const NormalTableRow& r = t[i];
        // Identities of the standard normal: backlog = on-hand - z, the two
        // second moments add to E[(Z - z)^2] = z^2 + 1, variances >= 0.
        ASSERT_NEAR(r.OnHandLoss - r.BacklogLoss, r.Z, 1e-12) << i;
        ASSERT_NEAR(r.OnHandSecond + r.BacklogSecond, r.Z * r.Z + 1.0, 1e-12) << i;
        ASSERT_GE(r.OnHandVar, -1e-12) << i;
        ASSERT_GE(r.BacklogVar, -1e-12) << i;
        if (i > 0) {
            ASSERT_GT(r.Cdf, t[i - 1].Cdf - 1e-16) << i;
            ASSERT_LT(r.Pdf, t[i - 1].Pdf) << i;
        }
    }
}

TEST_F(NormalTableTest, AllocationFailureLeavesNoTable) {
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    ASSERT_NE(host.NormalTable, nullptr);
    pool.fail = true;
    EXPECT_EQ(BuildNormalTable(host, true, nullptr), kStatusNoMemory);
    EXPECT_EQ(host.NormalTable, nullptr);
    pool.fail = false;
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    host.Alloc = nullptr;
    EXPECT_EQ(BuildNormalTable(host, true, nullptr), kStatusNoMemory);
    EXPECT_EQ(host.NormalTable, nullptr);
}

TEST_F(NormalTableTest, StepWithoutOptionRunsWithoutTable) {
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    DistRecord r = NormalRecord(0.0, 1.0, 1.0005);  // between grid points
    DistCdf(r);
    EXPECT_EQ(r.Cdf, host.NormalTable[1000].Cdf);
    ASSERT_EQ(BuildNormalTable(host, false, nullptr), kStatusOk);
    EXPECT_EQ(host.NormalTable, nullptr);
    EXPECT_EQ(pool.sizes.size(), 1u);  // no allocation without the option
    DistCdf(r);
    EXPECT_EQ(r.Cdf, NormalCdf(1.0005));
}

TEST_F(NormalTableTest, OnlyTheRecordsOfTheStepWithTheTableUseIt) {
    // Two steps' host records side by side: the one with the table serves
    // its records from it (Phi at the row of 1.0005, and the continuous fit
    // of a discrete request), the other one's records and a record without a
    // host keep the formulas and the discrete fit.
    TestPool otherPool;
    HostRecord other = otherPool.Host();
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    ASSERT_EQ(BuildNormalTable(other, false, nullptr), kStatusOk);
    EXPECT_EQ(otherPool.sizes.size(), 0u);
    struct Case {
        const char* what;
        const HostRecord* host;
        double cdf;
        DistKind fitted;
    };
    const Case cases[] = {
        {"the step with the table", &host, 0.0, DistKind::MixedNormal},
        {"the step without", &other, NormalCdf(1.0005), DistKind::Poisson},
        {"no host", nullptr, NormalCdf(1.0005), DistKind::Poisson},
    };
    for (Case c : cases) {
        if (c.host == &host) c.cdf = host.NormalTable[1000].Cdf;
        DistRecord r = NormalRecord(0.0, 1.0, 1.0005);
        r.Host = c.host;
        DistCdf(r);
        EXPECT_EQ(r.Cdf, c.cdf) << c.what;
        DistRecord f{};
        f.Host = c.host;
        f.DistType = DistKind::DiscreteModel;
        // Mean 4, variance 4: the discrete fit is the Poisson (v/m^2 = 1/m),
        // the continuous one the normal mixture (coefficient of variation
        // 0.5 above 0.429858).
        EXPECT_EQ(FitDistribution(f, 4.0, 4.0), c.fitted) << c.what;
    }
    EXPECT_NE(host.NormalTable[1000].Cdf, NormalCdf(1.0005));
}

TEST_F(NormalTableTest, LookUpRuleEdges) {
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    const NormalTableRow* t = host.NormalTable;
    struct Case {
        const char* what;
        double z;
        double expectedCdf;
    };
    const Case cases[] = {
        {"z just below 3.27 reads row 3269", 3.2699999, t[3269].Cdf},
        {"z = 3.27 uses the tail value 1", 3.27, 1.0},
        {"z = 3.5 (rows exist up to 3719) uses the tail", 3.5, 1.0},
        {"z = -3.27 uses the tail value 0", -3.27, 0.0},
        {"z just above -3.27 reads row 3269", -3.2699999, 1.0 - t[3269].Cdf},
        {"negative z closer to 0 than 0.001 reads row 0", -0.0005, 0.5},
        {"z = 0", 0.0, 0.5},
        {"z = 1.9999 truncates toward zero to row 1999", 1.9999, t[1999].Cdf},
        {"z = -1.9999 is served by symmetry from row 1999", -1.9999, 1.0 - t[1999].Cdf},
    };
    for (const Case& c : cases) {
        DistRecord r = NormalRecord(0.0, 1.0, c.z);
        DistCdf(r);
        EXPECT_EQ(r.Cdf, c.expectedCdf) << c.what;
    }
}

TEST_F(NormalTableTest, OnHandEdgesOfTheTablePath) {
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    // Normal(10, 2) at x = 20 (z = 5): beyond the table, x - D itself.
    DistRecord r = NormalRecord(10.0, 2.0, 20.0);
    DistOnHandMoments(r);
    DistCdf(r);
    EXPECT_EQ(r.OnHandMean, 10.0);
    EXPECT_EQ(r.OnHandVar, 4.0);
    EXPECT_EQ(r.Cdf, 1.0);
    // At x = 4 (z = -3): sigma times the backlog loss of row 3000, tiny but not 0.
    r.Level = 4.0;
    DistOnHandMoments(r);
    EXPECT_GT(r.OnHandMean, 0.0);
    EXPECT_EQ(r.OnHandMean, 2.0 * host.NormalTable[3000].BacklogLoss);
    EXPECT_NEAR(r.OnHandMean, 2.0 * 3.8215431704770e-4, 2.0 * 1e-8);  // sigma (phi(3) - 3 (1 - Phi(3)))
    // Below -3.27 standard deviations the on-hand stock is 0.
    r.Level = 10.0 - 2.0 * 3.3;
    DistOnHandMoments(r);
    EXPECT_EQ(r.OnHandMean, 0.0);
    EXPECT_EQ(r.OnHandVar, 0.0);
}

TEST_F(NormalTableTest, TablePathAgreesWithFormulaWithinGridResolution) {
    const double mu = 50.0, sigma = 8.0;
    std::vector<double> formulaCdf, formulaMean, formulaVar;
    std::vector<double> levels;
    for (double z = -3.2; z <= 3.2; z += 0.0137) levels.push_back(mu + sigma * z);
    for (double x : levels) {
        DistRecord r = NormalRecord(mu, sigma, x);
        DistCdf(r);
        DistOnHandMoments(r);
        formulaCdf.push_back(r.Cdf);
        formulaMean.push_back(r.OnHandMean);
        formulaVar.push_back(r.OnHandVar);
    }
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        DistRecord r = NormalRecord(mu, sigma, levels[i]);
        DistCdf(r);
        DistOnHandMoments(r);
        // Moving z at most 0.001 toward zero changes Phi by at most
        // 0.001 phi(0), the loss by 0.001 sigma and the variance by
        // 0.002 sigma^2.
        EXPECT_NEAR(r.Cdf, formulaCdf[i], 0.001 * 0.3989423 + 1e-15) << levels[i];
        EXPECT_NEAR(r.OnHandMean, formulaMean[i], 0.001 * sigma + 1e-12) << levels[i];
        EXPECT_NEAR(r.OnHandVar, formulaVar[i], 0.002 * sigma * sigma + 1e-12) << levels[i];
    }
}

TEST_F(NormalTableTest, MixedNormalUsesTheTableForEachComponent) {
    DistParams p{};
    ASSERT_EQ(FitContinuous(10.0, 100.0, p), DistKind::MixedNormal);
    std::vector<double> formula;
    for (double x : {1.0, 5.0, 10.0, 20.0, 40.0}) {
        DistRecord r{};
        r.Host = &host;
        r.DistType = DistKind::MixedNormal;
        r.Params = p;
        r.Level = x;
        DistOnHandMoments(r);
        formula.push_back(r.OnHandMean);
    }
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    int i = 0;
    for (double x : {1.0, 5.0, 10.0, 20.0, 40.0}) {
        DistRecord r{};
        r.Host = &host;
        r.DistType = DistKind::MixedNormal;
        r.Params = p;
        r.Level = x;
        DistOnHandMoments(r);
        const double sigmaMax = std::max(p.StdDev1, p.StdDev2);
        EXPECT_NEAR(r.OnHandMean, formula[i], 0.001 * sigmaMax) << x;
        ++i;
    }
}
