// Sample paths end to end: PROC VELT OBJECTIVE=PREDICTKPI draws them for
// every network through the tov command; every memory request of the step
// (the network's and the nodes' generators and their pools, sample arrays,
// serving orders) may fail and must end the network or the step cleanly,
// reported, with nothing left for the host to release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/tov_runner.h"

namespace tov::test {
namespace {

const char* kProgram = R"(LIBNAME d '.';
PROC VELT OBJECTIVE=PREDICTKPI NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand
     INVENTORYDATA=d.inv OUT=d.out REPLICATIONS=30;
  HIDDEN / RANDSEED=5;
RUN;
)";

void WriteNetworks(const TovSandbox& box) {
  // W supplies R (uncertain lead time) and S.
  box.Write("nodes.csv",
            "NETWORKID,SKULOC,LEADTIME,LEADTIMEMAX,HOLDINGCOST,SERVICELEVEL\n"
            "N1,R,1,3,1,0.95\nN1,S,1,1,1,0.95\nN1,W,2,2,1,0.9\n");
  box.Write("arcs.csv", "NETWORKID,PREDECESSOR,SUCCESSOR\nN1,EXTERNAL,W\nN1,W,R\nN1,W,S\n");
  box.Write("demand.csv", "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,10,9\nN1,S,1,5,20\n");
  box.Write("inv.csv",
            "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
            "N1,R,1,5,10,20\nN1,S,1,5,10,20\nN1,W,1,5,10,30\n");
}

TEST(SamplePathsEndToEnd, EveryFailedMemoryRequestEndsCleanly) {
  TovSandbox box;
  WriteNetworks(box);
  const TovResult base = box.Run(kProgram, "--alloc-stats");
  ASSERT_EQ(base.exit_code, 0) << base.log;
  EXPECT_EQ(box.Read("out.csv").find("OUT_OF_MEM"), std::string::npos);
  const int requests = base.MemoryRequests();
  ASSERT_GT(requests, 0) << base.log;
  // Generators for 3 nodes and 2 network records (the second finds no
  // rows), each a pool and a block, plus the sample arrays.
  ASSERT_GT(requests, 20);
  for (int n = 1; n <= requests; ++n) {
    std::filesystem::remove(box.Path("out.csv"));
    const TovResult r = box.Run(kProgram, "--fail-alloc " + std::to_string(n));
    ASSERT_TRUE(RanToEnd(r)) << "N=" << n;
    EXPECT_FALSE(r.Has("the host released")) << "N=" << n << "\n" << r.log;
    const bool reported = r.Has("748-1012") || r.Has("748-300") || r.Has("ended with code 1016") ||
                          box.Read("out.csv").find("OUT_OF_MEM") != std::string::npos;
    EXPECT_TRUE(reported) << "N=" << n << "\n" << r.log;
  }
}

}  // namespace
}  // namespace tov::test
