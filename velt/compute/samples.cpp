// Sample paths of the simulation-based run modes: a random stream per node,
// external demand per node, period and replication, lead times and waits per
// replication, and the serving order of the nodes of each echelon.
#include <cmath>

#include "velt/compute/compute.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"

namespace tov::velt {

namespace {

constexpr double kZero = dist::kZeroTol;
// Demand is intermittent above this average interval between demands.
constexpr double kIntermittent = num::kOnePlusZeroTol;
// Waits at or below this are no wait.
constexpr double kNoWait = 1e-5;
constexpr uint32_t kNetworkSeed = 1013904;
constexpr double kTwo31 = 2147483648.0;
// Uniforms drawn at a time for the serving orders.
constexpr int32_t kUniformChunk = 624;
// Periods of demand samples drawn before they are written to their rows.
constexpr int32_t kBand = 8;

// A zero-filled array of count elements from the network pool (one element
// at least, so that null always means "not drawn").
template <typename T>
T* NewArray(StepContext* ctx, std::size_t count) {
  // The arrays belong to the network's pool, so the samplers never free them one by one, not even
  // when a later allocation fails.
  return frame::PoolNew<T>(ctx->Net->Pool, count > 0 ? count : 1);
}

bool Active(const NodeRecord& node) {
  return node.In.Echelon != 0;
}

// The LCG step that seeds node positions from 200 on (its increment is the
// network's seed).
uint32_t NextChainSeed(uint32_t b) {
  double c = 1664525.0 * static_cast<double>(b) + static_cast<double>(kNetworkSeed);
  if (c > kTwo31) c -= std::floor(c / kTwo31) * kTwo31;
  return c < 1.0 ? 1u : static_cast<uint32_t>(c);
}

// The R samples of one period of a node's external demand (mean and
// variance `demand`) into draws, from the node's stream: none below the
// zero threshold; a fitted distribution; a deterministic size thinned by the
// demand interval; or the size itself.
void DrawPeriod(const StepContext* ctx, MomentPair demand, double interval, dist::RngState* rng,
                int32_t reps, double* draws) {
  const double m = demand.Mean;
  const double v = demand.Variance;
  if (!(m > kZero)) {
    for (int32_t r = 0; r < reps; ++r) draws[r] = 0.0;
  } else if (v > kZero) {
    dist::DistRecord rec{};
    rec.Host = &ctx->DistHost;
    rec.ContinuousLevels = ctx->PolicyParmKind != 0 ? 1 : 0;
    rec.DistType = ctx->DemandModel == static_cast<int16_t>(dist::DistKind::ContinuousModel)
                       ? dist::FitContinuous(m, v, rec.Params)
                       : dist::FitDiscrete(m, v, rec.Params);
    rec.DemandInterval = interval;
    rec.Rng = rng;
    rec.SampleCount = reps;
    rec.DemandSamples = draws;
    dist::DistSample(rec);
  } else if (interval > kIntermittent) {
    const double chance = 1.0 / interval;
    dist::RngUniform(rng, draws, reps);
    for (int32_t r = 0; r < reps; ++r) draws[r] = chance < draws[r] ? 0.0 : m;
  } else {
    for (int32_t r = 0; r < reps; ++r) draws[r] = m;
  }
}

}  // namespace

const uint32_t kNodeSeedTable[kSeedTableSize] = {
    2678429u,    136991881u,  155539846u,  1482057823u, 458202979u,  759628440u,  1485515337u,
    320517189u,  920451998u,  961151804u,  833145431u,  1807301364u, 632672085u,  1779807131u,
    404753352u,  198165124u,  1715844255u, 185595813u,  2072055253u, 658267014u,  973042492u,
    1847651307u, 520468907u,  1566136712u, 265233306u,  356638118u,  899487088u,  98570306u,
    1017963768u, 1719535097u, 1363353144u, 1897046897u, 441481684u,  485591908u,  103452209u,
    949156494u,  567215432u,  1624746657u, 320203623u,  2036963493u, 604867385u,  282878662u,
    579246060u,  718427516u,  779349998u,  1985735354u, 1205769482u, 497240281u,  229939552u,
    1317076429u, 768830199u,  442200658u,  17097690u,   1380964510u, 190347677u,  2004042801u,
    353461200u,  2089781056u, 490933269u,  1397622127u, 1511822356u, 692808202u,  1533256837u,
    1869946064u, 124019749u,  1055095316u, 1430757669u, 1165848181u, 619254365u,  1761191359u,
    1998161199u, 2026648030u, 1486741102u, 1931267101u, 1005429730u, 1855161930u, 2040286202u,
    1926869262u, 683244942u,  335396395u,  4295391u,    343146863u,  563240273u,  286325287u,
    1247460570u, 108101971u,  1231403398u, 494492778u,  513790796u,  105429515u,  1193304393u,
    1320955422u, 606134104u,  1282119465u, 1637788142u, 1260640497u, 1918643147u, 1581236678u,
    693635976u,  1889829576u, 2135701026u, 1947908391u, 39821869u,   457201483u,  810588963u,
    512087995u,  46958108u,   830982977u,  813071780u,  749999763u,  2013438657u, 744832240u,
    223195567u,  535886023u,  727500784u,  759582991u,  2010966665u, 1625516133u, 271786164u,
    1330954323u, 165188409u,  1568882474u, 1395682075u, 94162476u,   434015220u,  215392146u,
    48688497u,   335651411u,  1836615855u, 207844129u,  2125180596u, 1890321207u, 433641061u,
    276989544u,  586344228u,  1335101366u, 1474800197u, 1320137959u, 1985253613u, 375869127u,
    532688842u,  1562783178u, 471235093u,  820647348u,  1796086160u, 287236616u,  1511578681u,
    2105677343u, 703504342u,  1152148569u, 52292409u,   413312737u,  950773713u,  2057680438u,
    337523433u,  20461710u,   1886769264u, 337301531u,  111130298u,  924268271u,  1385848415u,
    634953921u,  1090406219u, 1792489230u, 917703249u,  482943788u,  2131566506u, 2105805102u,
    501863984u,  2021466874u, 471129718u,  982634515u,  1513793088u, 2050719413u, 1305754466u,
    498785838u,  1539810288u, 24843507u,   958547782u,  24135371u,   1849808352u, 407055879u,
    2135561010u, 1990810818u, 1678624553u, 1245289707u, 5984794u,    989920157u,  1459994413u,
    1696605049u, 877535954u,  441402136u,  361646466u,  1174529060u, 410261042u,  790502732u,
    1086990480u, 1528522881u, 1906056324u, 1658613371u,
};

dist::RngState* CreateStream(const StepContext* ctx, uint32_t seed) {
  return dist::RngCreate(seed, ctx->DistHost);
}

dist::RngState* CreateNetworkStream(const StepContext* ctx) {
  return CreateStream(ctx, kNetworkSeed);
}

// Gives up the generators only; the sample arrays stay with the pool. Clearing each pointer keeps
// a later call, or a new SeedNodeStreams, from destroying the same stream twice.
void ReleaseStreams(Network* net) {
  if (net == nullptr) return;
  if (net->Nodes != nullptr)
    for (int32_t i = 0; i < net->NodeCount; ++i) {
      dist::RngDestroy(net->Nodes[i].Paths.Stream);
      net->Nodes[i].Paths.Stream = nullptr;
    }
  dist::RngDestroy(net->NetworkStream);
  net->NetworkStream = nullptr;
}

// The seed SeedNodeStreams gives a single position, found without the other nodes. Both must
// follow the same rule: table entry plus s0, then one chain step per position past the table. The
// sum wraps modulo 2^32, and a negative position is read as 0.
uint32_t NodeSeed(uint32_t s0, int32_t position) {
  if (position < kSeedTableSize) return s0 + kNodeSeedTable[position < 0 ? 0 : position];
  uint32_t b = s0 + kNodeSeedTable[kSeedTableSize - 1];
  // The first position past the table takes one step, the next one two, so the cost grows with the
  // position.
  for (int32_t i = kSeedTableSize; i <= position; ++i) b = NextChainSeed(b);
  return b;
}

Status SeedNodeStreams(StepContext* ctx) {
  Network* net = ctx->Net;
  const auto s0 = static_cast<uint32_t>(ctx->RandomSeed);
  uint32_t chain = s0 + kNodeSeedTable[kSeedTableSize - 1];
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    uint32_t seed;
    if (i < kSeedTableSize) {
      seed = s0 + kNodeSeedTable[i];
    } else {
      chain = NextChainSeed(chain);
      seed = chain;
    }
    NodeSamples& paths = net->Nodes[i].Paths;
    dist::RngDestroy(paths.Stream);  // a stream drawn from before starts again
    paths.Stream = CreateStream(ctx, seed);
    if (paths.Stream == nullptr) return OutOfMemory(ctx);
  }
  return frame::kOk;
}

Status SampleExternalDemand(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t reps = ReplicationsOf(ctx), periods = HorizonOf(ctx);
  const std::size_t stride = static_cast<std::size_t>(periods);
  const std::size_t lane = static_cast<std::size_t>(reps);
  // The R samples of kBand periods at a time, period by period as they are
  // drawn, then written replication by replication: each replication's
  // kBand values lie together in its row.
  double* band = nullptr;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeRecord& node = net->Nodes[i];
    frame::ReportWork(0, "demand samples", i, net->NodeCount);
    if (!Active(node) || node.Ser.DemandSeries == nullptr) continue;
    dist::RngState* rng = node.Paths.Stream;
    double* samples = NewArray<double>(ctx, lane * stride);
    if (samples == nullptr) return OutOfMemory(ctx);
    if (band == nullptr && (band = NewArray<double>(ctx, lane * kBand)) == nullptr)
      return OutOfMemory(ctx);
    node.Paths.ExternalSamples = samples;
    const double interval = node.In.DemandInterval;
    for (int32_t first = 0; first < periods; first += kBand) {
      const int32_t width = periods - first < kBand ? periods - first : kBand;
      for (int32_t j = 0; j < width; ++j)
        DrawPeriod(ctx, node.Ser.DemandSeries[first + j], interval, rng, reps, band + j * lane);
      for (int32_t r = 0; r < reps; ++r) {
        double* row = samples + r * stride + first;
        for (int32_t j = 0; j < width; ++j) row[j] = band[j * lane + r];
      }
    }
  }
  return frame::kOk;
}

// Draws a whole lead time between minimum a and maximum b with its peak at c, by inverting a
// triangular distribution. Equal or wrongly ordered limits return c without using a random number.
int32_t SampleLeadTime(const NodeInput& in, dist::RngState* rng) {
  const int32_t a = in.LeadTimeMin, c = in.LeadTime, b = in.LeadTimeMax;
  if ((a == c && c == b) || a > c || c > b) return c;
  const double u = dist::RngUniform(rng);
  double x;
  if (a == c || c == b) {
    // With the peak at one end the draw is uniform instead. For a = c = 2 and b = 4, rounding
    // gives 2 and 4 a quarter of the draws each and 3 the other half.
    x = a + u * (b - a);
  } else {
    // The triangle runs from a - 1 to b + 1, so that a and b themselves get some weight. For a =
    // 2, c = 3, b = 5: e = 2, f = 5 and the branches meet at u = 0.4, where both give 3. A u of
    // 0.1 gives 2; 0.9 gives 4.78, rounded to 5.
    const double e = c - a + 1.0, f = b - a + 2.0;
    x = u > e / f ? b + 1.0 - std::sqrt((1.0 - u) * f * (b - c + 1.0))
                  : a - 1.0 + std::sqrt(u * f * e);
  }
  double whole = std::floor(x);
  if (x - whole >= 0.5) whole += 1.0;
  // Needed because the widened triangle reaches almost one period beyond either limit.
  if (whole < a) whole = a;
  if (whole > b) whole = b;
  return static_cast<int32_t>(whole);
}

Status SampleLeadTimes(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t reps = ReplicationsOf(ctx);
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeRecord& node = net->Nodes[i];
    const NodeInput& in = node.In;
    // A fixed lead time leaves LeadTimeSamples unset; the simulation then uses LeadTime for every
    // replication and can treat its lanes alike.
    if (!Active(node) || (in.LeadTimeMin == in.LeadTime && in.LeadTimeMax == in.LeadTime)) continue;
    int32_t* lead = NewArray<int32_t>(ctx, static_cast<std::size_t>(reps));
    if (lead == nullptr) return OutOfMemory(ctx);
    node.Paths.LeadTimeSamples = lead;
    for (int32_t r = 0; r < reps; ++r) lead[r] = SampleLeadTime(in, node.Paths.Stream);
  }
  return frame::kOk;
}

Status SampleWaits(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t reps = ReplicationsOf(ctx);
  double* draws = nullptr;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeRecord& node = net->Nodes[i];
    if (!Active(node) || node.In.PredecessorCount < 1 || node.In.Predecessors[0] == kExternal)
      continue;
    int32_t* waits = NewArray<int32_t>(ctx, static_cast<std::size_t>(reps));
    if (waits == nullptr) return OutOfMemory(ctx);
    node.Paths.WaitSamples = waits;
    const double mean = node.St.WaitMean;
    if (!(mean > kNoWait)) continue;
    if (draws == nullptr &&
        (draws = NewArray<double>(ctx, static_cast<std::size_t>(reps))) == nullptr)
      return OutOfMemory(ctx);
    dist::DistRecord rec{};
    rec.Host = &ctx->DistHost;
    rec.DistType = dist::FitDiscrete(mean, node.St.WaitVar, rec.Params);
    rec.Rng = node.Paths.Stream;
    rec.SampleCount = reps;
    rec.DemandSamples = draws;
    dist::DistSample(rec);
    // Waits are whole periods; a value the fit cannot give (missing) is none.
    for (int32_t r = 0; r < reps; ++r)
      waits[r] = draws[r] >= 0.0 && draws[r] < num::kInt32Max ? static_cast<int32_t>(draws[r]) : 0;
  }
  return frame::kOk;
}

void CatchUpNetworkStream(Network* net) {
  if (net == nullptr || net->NetworkStream == nullptr || net->StreamBehind <= 0) return;
  dist::RngSkipUniforms(net->NetworkStream, net->StreamBehind);
  net->StreamBehind = 0;
}

Status SampleProcessingOrder(StepContext* ctx) {
  Network* net = ctx->Net;
  // The network record made by StartNetwork has its stream already.
  if (net->NetworkStream == nullptr && (net->NetworkStream = CreateNetworkStream(ctx)) == nullptr)
    return OutOfMemory(ctx);
  const int64_t slots = static_cast<int64_t>(ReplicationsOf(ctx)) * HorizonOf(ctx);
  // Each group of several nodes keeps the stream's place at its start; the
  // stream then moves past the g - 1 uniforms of each of its R x T orders,
  // so that the next group starts where single draws would leave it. Past
  // the last group's it moves only when it is drawn from again.
  for (int32_t level = 0; level < net->MaxEchelon; ++level) {
    EchelonGroup& group = net->Groups[level];
    if (group.Count < 2) continue;
    if (group.ServeStart == nullptr &&
        (group.ServeStart = NewArray<dist::RngPosition>(ctx, 1)) == nullptr)
      return OutOfMemory(ctx);
    CatchUpNetworkStream(net);
    dist::RngPositionOf(net->NetworkStream, *group.ServeStart);
    net->StreamBehind = slots * (group.Count - 1);
  }
  return frame::kOk;
}

bool ServingOrders(const Network* net, int32_t level, int32_t periods, int32_t first, int32_t count,
                   int32_t* out) {
  if (net == nullptr || level < 0 || level >= net->MaxEchelon || periods < 0 || first < 0 ||
      count < 0 || out == nullptr)
    return false;
  const EchelonGroup& group = net->Groups[level];
  const int32_t g = group.Count;
  const int64_t rows = static_cast<int64_t>(count) * periods;
  if (g < 2) {
    for (int64_t i = 0; i < rows * g; ++i) out[i] = group.Nodes[0];
    return true;
  }
  if (group.ServeStart == nullptr) return false;
  dist::RngPosition at = *group.ServeStart;
  dist::RngUniformWords(at, nullptr, static_cast<int64_t>(first) * periods * (g - 1));
  uint32_t words[kUniformChunk];
  for (int64_t row = 0; row < rows; ++row) {
    int32_t* entry = out + row * g;
    for (int32_t j = 0; j < g; ++j) entry[j] = group.Nodes[j];
    for (int32_t k = g; k >= 2;) {
      const int32_t take = k - 1 < kUniformChunk ? k - 1 : kUniformChunk;
      dist::RngUniformWords(at, words, take);
      for (int32_t i = 0; i < take; ++i, --k) ShuffleStep(entry, k, words[i]);
    }
  }
  return true;
}

}  // namespace tov::velt
