// velt_optisl_trees_bench - OPTISLSEARCH=LOCAL and WIDE on random small
// trees (the test suite's MakeRandomTree: a supplier and its retailers, a
// plant with one or two warehouses, or a plant, a regional warehouse and one
// or two warehouses; depth 2, 3 and 4 in turn, the continuous and the
// discrete model in turn, whole levels for two trees in four), each against
// a brute-force grid of its upstream targets, run on the test suite's fake
// host.
//
//   velt_optisl_trees_bench [--trees N] [--seed S] [--no-grid]
//
// Prints one line per tree: depth, demand model, levels, upstream nodes,
// the holding cost of LOCAL, of WIDE and of the cheapest grid point (every
// combination of about 3,000 points, then sweeps eight times finer), WIDE's
// saving against LOCAL and its distance above the grid in per cent, the
// trial points and processor seconds of each search; then a summary: trees
// where each search ends more than 0.1 % above the grid, the mean and
// largest saving, the trial points of WIDE against LOCAL, and trees where
// WIDE came out dearer than LOCAL (none expected).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/velt/tree_network.h"
#include "tests/support/fake_host.h"
#include "tests/velt_compute/optisl_trees.h"
#include "velt/compute/compute.h"

namespace {

using tov::bench::CpuSeconds;

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: velt_optisl_trees_bench [--trees N] [--seed S] [--no-grid]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long trees = 36;
  unsigned long seed = 36036;
  bool grid = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-grid") {
      grid = false;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const long v = std::atol(argv[++i]);
    if (a == "--trees")
      trees = v;
    else if (a == "--seed")
      seed = static_cast<unsigned long>(v);
    else
      Usage();
  }
  if (trees < 1) Usage();

  std::mt19937_64 rng(seed);
  std::printf("%5s %5s %5s %6s %8s %12s %12s %12s %8s %8s %7s %7s %8s %8s\n", "tree", "depth",
              "model", "levels", "upstream", "local", "wide", "grid", "saved_%", "above_%",
              "trials", "trials", "local_s", "wide_s");
  int local_misses = 0, wide_misses = 0, dearer = 0;
  double saved = 0, most_saved = 0;
  long local_trials = 0, wide_trials = 0;
  double local_seconds = 0, wide_seconds = 0;
  for (long k = 0; k < trees; ++k) {
    const tov::test::TreeRun run = tov::test::TreeRunOf(static_cast<int>(k));
    const int depth = run.Depth;
    const int16_t model = run.Model, real = run.RealLevels;
    const tov::test::RandomTree t = tov::test::MakeRandomTree(rng, depth);
    double cost[2] = {0, 0}, seconds[2] = {0, 0}, cheapest = 0;
    long trials[2] = {0, 0};
    for (int16_t wide : {0, 1}) {
      tov::test::FakeHost host;
      tov::test::TestStep step(tov::velt::kOptIsl);
      step.Ctx->NodeMap->ServiceType = 1;  // the SLTYPE variable is present
      step.Ctx->DemandModel = model;
      step.Ctx->PolicyParmKind = real;
      step.Ctx->SlSearch = wide;
      tov::test::TestNetwork net(step.Ctx, t.Nodes, t.Arcs, t.Demand, {}, false);
      const double start = CpuSeconds();
      if (tov::velt::RunPipeline(step.Ctx) != 0) {
        std::fprintf(stderr, "tree %ld: the pipeline failed\n", k);
        return 1;
      }
      seconds[wide] = CpuSeconds() - start;
      cost[wide] = net.Net->HoldingCostTotal;
      trials[wide] = net.Net->SearchEvaluations;
      if (wide == 1 && grid) {
        const tov::test::GridResult g = tov::test::GridMinimum(
            step.Ctx, net, t.Upstream, tov::test::TreeGridPoints(depth, t.Upstream.size()));
        if (!g.Evaluated) {
          std::fprintf(stderr, "tree %ld: a grid point failed\n", k);
          return 1;
        }
        cheapest = g.Cost;
      }
    }
    const double s = 1 - cost[1] / cost[0];
    saved += s;
    most_saved = std::max(most_saved, s);
    if (cost[1] > cost[0]) ++dearer;
    local_trials += trials[0];
    wide_trials += trials[1];
    local_seconds += seconds[0];
    wide_seconds += seconds[1];
    double above = 0;
    if (grid) {
      above = cost[1] / cheapest - 1;
      if (cheapest < cost[0] * (1 - 0.001)) ++local_misses;
      if (cheapest < cost[1] * (1 - 0.001)) ++wide_misses;
    }
    std::printf("%5ld %5d %5s %6s %8zu %12.4f %12.4f %12.4f %8.3f %8.3f %7ld %7ld %8.4f %8.4f\n", k,
                depth, model == 8 ? "cont" : "disc", real ? "real" : "whole", t.Upstream.size(),
                cost[0], cost[1], grid ? cheapest : 0.0, 100 * s, 100 * above, trials[0], trials[1],
                seconds[0], seconds[1]);
  }
  if (grid)
    std::printf("more than 0.1 %% above the grid: LOCAL %d, WIDE %d of %ld trees\n", local_misses,
                wide_misses, trees);
  std::printf(
      "WIDE saves %.3f %% on average, at most %.3f %%, at %.2f times the trial points "
      "(%.3f against %.3f processor seconds); dearer than LOCAL on %d trees\n",
      100 * saved / static_cast<double>(trees), 100 * most_saved,
      static_cast<double>(wide_trials) / static_cast<double>(local_trials), wide_seconds,
      local_seconds, dearer);
  return dearer == 0 ? 0 : 1;
}
