// Standard normal table: building into caller memory, allocation failure,
// the module-wide pointer, the look-up rule and its edge cases, agreement of
// the table path with the formula path within the grid's resolution.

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
    static void* Alloc(void* ctx, std::size_t bytes) {
        auto* self = static_cast<TestPool*>(ctx);
        self->sizes.push_back(bytes);
        if (self->fail) return nullptr;
        void* b = std::calloc(1, bytes);
        self->blocks.push_back(b);
        return b;
    }
    MemoryHook Hook() { return MemoryHook{&TestPool::Alloc, nullptr, this}; }
};

// Fixture that leaves no table behind for other tests.
class NormalTableTest : public ::testing::Test {
protected:
    void TearDown() override { ClearNormalTable(); }
    TestPool pool;
};

DistRecord NormalRecord(double mu, double sigma, double level) {
    DistRecord r{};
    r.DistType = DistKind::Normal;
    r.Params.Mean = mu;
    r.Params.StdDev = sigma;
    r.Level = level;
    return r;
}

}  // namespace

TEST_F(NormalTableTest, BuildsOneBlockOfAllRows) {
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
    ASSERT_EQ(pool.sizes.size(), 1u);
    EXPECT_EQ(pool.sizes[0], 267840u);
    const NormalTableRow* t = NormalTable();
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
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
    const NormalTableRow* t = NormalTable();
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
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
    ASSERT_NE(NormalTable(), nullptr);
    TestPool failing;
    failing.fail = true;
    EXPECT_EQ(BuildNormalTable(true, failing.Hook()), kStatusNoMemory);
    EXPECT_EQ(NormalTable(), nullptr);
    EXPECT_EQ(BuildNormalTable(true, MemoryHook{nullptr, nullptr, nullptr}), kStatusNoMemory);
    EXPECT_EQ(NormalTable(), nullptr);
}

TEST_F(NormalTableTest, StepWithoutOptionRunsWithoutTable) {
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
    DistRecord r = NormalRecord(0.0, 1.0, 1.0005);  // between grid points
    DistCdf(r);
    EXPECT_EQ(r.Cdf, NormalTable()[1000].Cdf);
    ASSERT_EQ(BuildNormalTable(false, pool.Hook()), kStatusOk);
    EXPECT_EQ(NormalTable(), nullptr);
    EXPECT_EQ(pool.sizes.size(), 1u);  // no allocation without the option
    DistCdf(r);
    EXPECT_EQ(r.Cdf, NormalCdf(1.0005));
}

TEST_F(NormalTableTest, LookUpRuleEdges) {
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
    const NormalTableRow* t = NormalTable();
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
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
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
    EXPECT_EQ(r.OnHandMean, 2.0 * NormalTable()[3000].BacklogLoss);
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
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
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
        r.DistType = DistKind::MixedNormal;
        r.Params = p;
        r.Level = x;
        DistOnHandMoments(r);
        formula.push_back(r.OnHandMean);
    }
    ASSERT_EQ(BuildNormalTable(true, pool.Hook()), kStatusOk);
    int i = 0;
    for (double x : {1.0, 5.0, 10.0, 20.0, 40.0}) {
        DistRecord r{};
        r.DistType = DistKind::MixedNormal;
        r.Params = p;
        r.Level = x;
        DistOnHandMoments(r);
        const double sigmaMax = std::max(p.StdDev1, p.StdDev2);
        EXPECT_NEAR(r.OnHandMean, formula[i], 0.001 * sigmaMax) << x;
        ++i;
    }
}
