// velt_netgen - writes synthetic VELT supply networks as CSV.
//
// Every network is a tree fed from EXTERNAL: a root, then `fanout`
// successors per node down to `depth` levels; only the leaves face demand.
// Networks are written one after another until `nodes` SKU-locations exist
// (the last network may be cut short, breadth first). Names are zero-padded
// so that every file is already in the order the procedure sorts to.
//
//   velt_netgen --out DIR [--nodes 1000] [--depth 3] [--fanout 10]
//               [--horizon 1] [--mean 5:50] [--cv 0.1:0.4] [--holding 0.5:5]
//               [--leadtime 0:4] [--pbr 1:2] [--seed 1] [--inventory]
//               [--levels] [--no-amount] [--stock 1] [--upstream-sl LO:HI]
//               [--inactive 0] [--qty 1:1] [--poisson]
//
// --horizon T writes T demand rows per leaf (periods 1 .. T) and, with
// --inventory, T inventory rows per node; T = 1 suits OBJECTIVE=EVALISL,
// which reads one demand row per SKU-location. The inventory rows hold the
// levels -1 and 0 (never order) and AMOUNT 0, unless --levels asks for
// base-stock levels: S = ceil(m n + 1.65 s sqrt(n)) over n = the largest
// lead time plus the largest review period, m and s the mean and standard
// deviation of the demand below the node, reorder level S - 1, and S on
// hand in period 1. --no-amount leaves the AMOUNT variable out (every
// replication of a prediction then continues the one before). --stock F
// puts F S on hand instead (rounded down): below 1 every node orders in
// period 1 and the suppliers run short, so that their stock is rationed.
// --upstream-sl draws the RR and FR targets of the nodes that are not leaves
// from LO:HI instead of 0.7:0.95 (low targets leave the suppliers short, so
// that their backlog is shared out among their successors). --inactive P
// gives a leaf no demand (mean 0: the SKU-location is inactive) with
// probability P. --qty draws each arc's quantity from LO:HI (rounded to
// 0.25) instead of 1.
// --poisson gives every leaf a demand variance equal to its mean (written
// as the same number), which the discrete fit (DEMANDMODEL=DISCRETE) takes
// for Poisson demand; --cv is then not used.
// Files: DIR/nodes.csv, DIR/arcs.csv, DIR/demand.csv [, DIR/inventory.csv].
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Range {
  double Lo, Hi;
};

struct Options {
  std::string Out;
  long Nodes = 1000;
  int Depth = 3;
  int Fanout = 10;
  int Horizon = 1;
  Range Mean{5, 50};
  Range Cv{0.1, 0.4};
  Range Holding{0.5, 5};
  Range LeadTime{0, 4};
  Range Pbr{1, 2};
  unsigned long Seed = 1;
  bool Inventory = false;
  bool Levels = false;
  bool Amount = true;
  double Stock = 1.0;  // share of the base-stock level on hand in period 1
  Range UpstreamSl{0.7, 0.95};
  double Inactive = 0.0;
  Range Qty{1, 1};
  bool Poisson = false;  // variance = mean
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "velt_netgen: %s\n", why);
  std::fprintf(stderr,
               "usage: velt_netgen --out DIR [--nodes N] [--depth D] [--fanout F] [--horizon T]\n"
               "       [--mean LO:HI] [--cv LO:HI] [--holding LO:HI] [--leadtime LO:HI]\n"
               "       [--pbr LO:HI] [--seed S] [--inventory] [--levels] [--no-amount]\n"
               "       [--stock F] [--poisson]\n");
  std::exit(2);
}

Range ParseRange(const char* text) {
  Range r{};
  char* end = nullptr;
  r.Lo = std::strtod(text, &end);
  if (*end != ':') Usage("a range is LO:HI");
  r.Hi = std::strtod(end + 1, &end);
  if (*end != '\0' || r.Hi < r.Lo) Usage("a range is LO:HI with LO <= HI");
  return r;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value of " + a).c_str());
      return argv[++i];
    };
    if (a == "--out")
      o.Out = value();
    else if (a == "--nodes")
      o.Nodes = std::atol(value());
    else if (a == "--depth")
      o.Depth = std::atoi(value());
    else if (a == "--fanout")
      o.Fanout = std::atoi(value());
    else if (a == "--horizon")
      o.Horizon = std::atoi(value());
    else if (a == "--mean")
      o.Mean = ParseRange(value());
    else if (a == "--cv")
      o.Cv = ParseRange(value());
    else if (a == "--holding")
      o.Holding = ParseRange(value());
    else if (a == "--leadtime")
      o.LeadTime = ParseRange(value());
    else if (a == "--pbr")
      o.Pbr = ParseRange(value());
    else if (a == "--seed")
      o.Seed = std::strtoul(value(), nullptr, 10);
    else if (a == "--inventory")
      o.Inventory = true;
    else if (a == "--levels")
      o.Levels = true;
    else if (a == "--no-amount")
      o.Amount = false;
    else if (a == "--stock")
      o.Stock = std::atof(value());
    else if (a == "--upstream-sl")
      o.UpstreamSl = ParseRange(value());
    else if (a == "--inactive")
      o.Inactive = std::atof(value());
    else if (a == "--qty")
      o.Qty = ParseRange(value());
    else if (a == "--poisson")
      o.Poisson = true;
    else
      Usage(("unknown option " + a).c_str());
  }
  if (o.Out.empty()) Usage("--out is required");
  if (o.Nodes < 1 || o.Depth < 1 || o.Fanout < 1 || o.Horizon < 1) Usage("counts must be positive");
  return o;
}

FILE* Open(const Options& o, const char* name) {
  const std::string path = o.Out + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::mt19937_64 rng(o.Seed);
  auto uniform = [&](Range r) { return std::uniform_real_distribution<double>(r.Lo, r.Hi)(rng); };
  auto whole = [&](Range r) {
    return std::uniform_int_distribution<long>(static_cast<long>(r.Lo),
                                               static_cast<long>(r.Hi))(rng);
  };

  FILE* nodes = Open(o, "nodes.csv");
  FILE* arcs = Open(o, "arcs.csv");
  FILE* demand = Open(o, "demand.csv");
  FILE* inventory = o.Inventory ? Open(o, "inventory.csv") : nullptr;
  std::fprintf(nodes, "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR,POLICY\n");
  std::fprintf(arcs, "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\n");
  std::fprintf(demand, "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n");
  if (inventory)
    std::fprintf(inventory, o.Amount
                                ? "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
                                : "NETWORKID,SKULOC,PERIOD,REORDERLEVEL,ORDERUPTOLEVEL\n");
  const double cover = o.LeadTime.Hi + o.Pbr.Hi;

  // One tree: level sizes 1, F, F^2, ... up to the depth.
  long tree = 0, level_size = 1;
  for (int d = 0; d < o.Depth; ++d, level_size *= o.Fanout) tree += level_size;

  long written = 0;
  for (long network = 1; written < o.Nodes; ++network) {
    const long size = std::min(tree, o.Nodes - written);
    char net[32];
    std::snprintf(net, sizeof net, "NET%07ld", network);
    // Breadth-first numbering: node k's successors are k*F + 1 .. k*F + F.
    std::vector<double> below_mean(static_cast<std::size_t>(size), 0.0), below_var(below_mean);
    for (long k = 0; k < size; ++k) {
      const bool leaf = k * o.Fanout + 1 >= size;
      const char* types[] = {"RR", "FR", "BR"};
      const int type = static_cast<int>(whole({0, 2}));
      const double target =
          type == 2 ? uniform({0.01, 0.1}) : (leaf ? uniform({0.85, 0.99}) : uniform(o.UpstreamSl));
      std::fprintf(nodes, "%s,S%07ld,%ld,%.4f,%.4f,%s,%ld,BS\n", net, k, whole(o.LeadTime),
                   uniform(o.Holding) / (leaf ? 1.0 : 2.0), target, types[type], whole(o.Pbr));
      if (leaf) {
        // Drawn whether or not the leaf is inactive, so that --inactive
        // keeps the other leaves' demands.
        const bool inactive = o.Inactive > 0 && uniform({0, 1}) < o.Inactive;
        double mean = uniform(o.Mean);
        const double sd = uniform(o.Cv) * mean;
        double var = sd * sd;
        if (o.Poisson) {
          // The mean as written, so that the variance read back equals it.
          mean = std::round(mean * 1e4) / 1e4;
          var = mean;
        }
        if (inactive) mean = var = 0.0;
        for (int t = 1; t <= o.Horizon; ++t)
          std::fprintf(demand, "%s,S%07ld,%d,%.4f,%.4f\n", net, k, t, mean, var);
        below_mean[k] = mean;
        below_var[k] = var;
      }
    }
    for (long k = size - 1; k > 0; --k) {
      below_mean[(k - 1) / o.Fanout] += below_mean[k];
      below_var[(k - 1) / o.Fanout] += below_var[k];
    }
    for (long k = 0; inventory && k < size; ++k) {
      double upto = 0.0;
      if (o.Levels)
        upto = std::ceil(below_mean[k] * cover + 1.65 * std::sqrt(below_var[k] * cover));
      for (int t = 1; t <= o.Horizon; ++t) {
        if (o.Amount)
          std::fprintf(inventory, "%s,S%07ld,%d,%.0f,%.0f,%.0f\n", net, k, t,
                       t == 1 ? std::floor(o.Stock * upto) : 0.0, upto - 1, upto);
        else
          std::fprintf(inventory, "%s,S%07ld,%d,%.0f,%.0f\n", net, k, t, upto - 1, upto);
      }
    }
    // Arcs sorted by predecessor, then successor: EXTERNAL first.
    std::fprintf(arcs, "%s,EXTERNAL,S%07d,1\n", net, 0);
    for (long k = 0; k < size; ++k)
      for (long c = k * o.Fanout + 1; c <= k * o.Fanout + o.Fanout && c < size; ++c) {
        const double qty = o.Qty.Hi > o.Qty.Lo ? std::round(uniform(o.Qty) * 4.0) / 4.0 : o.Qty.Lo;
        std::fprintf(arcs, "%s,S%07ld,S%07ld,%g\n", net, k, c, qty);
      }
    written += size;
  }
  for (FILE* f : {nodes, arcs, demand, inventory})
    if (f != nullptr && std::fclose(f) != 0) {
      std::perror("velt_netgen: write");
      return 1;
    }
  std::printf("%ld SKU-locations in %ld-node trees (depth %d, fan-out %d)\n", written, tree,
              o.Depth, o.Fanout);
  return 0;
}
