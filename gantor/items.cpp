// DATA= binding, row checks and the item collection; item preparation and
// the per-item distribution formulas of the greedy phase.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gantor/gantor.h"

namespace tov::gantor {

namespace {

using dist::DistKind;

// What each objective needs of a role: 0 nothing, 1 optional, 2 required.
struct RoleSpec {
  // Name is the variable looked up in DATA=. MissingText goes into message 3002 and is null for
  // the roles that no objective requires. TypeText goes into message 3003.
  const char* Name;
  const char* MissingText;
  const char* TypeText;
  int32_t Type;
  // Indexed by GoalIndex, so the order of the three entries must match the numbers that function
  // returns.
  int8_t Need[3];  // MAX, MIN, EVAL
};

// The table is indexed by Role, so its rows must stay in the order of that enum; a row out of
// place would bind one variable's values under another role.
const RoleSpec kRoles[kRoleCount] = {
    {"SkuLoc", "Variable SkuLoc in input dataset", "variable SkuLoc", TOV_CHARACTER, {2, 2, 2}},
    {"DemandMean",
     "Variable DemandMean in input dataset",
     "variable DemandMean",
     TOV_NUMERIC,
     {2, 2, 2}},
    {"DemandVar",
     "Variable DemandVar in input dataset",
     "variable DemandVar",
     TOV_NUMERIC,
     {2, 2, 2}},
    {"UnitCost", "Variable UnitCost in input dataset", "UnitCost", TOV_NUMERIC, {2, 0, 2}},
    {"HoldingCost",
     "Variable HoldingCost in input dataset",
     "variable HoldingCost",
     TOV_NUMERIC,
     {0, 2, 2}},
    {"PenaltyCost",
     "Variable PenaltyCost in input dataset",
     "variable PenaltyCost",
     TOV_NUMERIC,
     {0, 2, 2}},
    {"Leadtime", "Variable LeadTime in input dataset", "variable Leadtime", TOV_NUMERIC, {2, 2, 2}},
    {"WeightFactor", nullptr, "option WeightFactor", TOV_NUMERIC, {1, 1, 1}},
    {"MinSL", nullptr, "variable MinSL", TOV_NUMERIC, {1, 1, 0}},
    {"Outl", "Variable Outl in input dataset", "variable Outl", TOV_NUMERIC, {0, 0, 2}},
    {"MaxStock", nullptr, "variable MaxStock", TOV_NUMERIC, {1, 0, 0}},
    {"Flag", nullptr, "variable Flag", TOV_NUMERIC, {1, 0, 0}},
};

// The Objective values run from -1 to 1 and cannot serve as an index, so they are mapped here to
// the columns of RoleSpec::Need.
int GoalIndex(Objective g) {
  return g == Objective::Max ? 0 : (g == Objective::Min ? 1 : 2);
}

// Returns DATA_ERROR so that a caller can report and leave in one statement.
Status Report3002(Context* ctx, const char* what) {
  const tov_msg_arg a = frame::TextArg(what);
  ReportCounted(ctx, 3002, nullptr, 0, 1, &a);
  return kDataError;
}

// A value that must be a positive amount below 2^31.
bool BadAmount(double v) {
  // The upper limit itself passes while kEps itself fails, which keeps accepted means and
  // variances strictly positive before ScaleItem divides by the mean.
  return frame::IsMissing(v) || v > kIntLimit || v <= kEps;
}

// Turns a rounding residue between -kEps and 0 into 0. A larger negative value passes through
// unchanged, so a real error is not hidden.
inline double ClearTiny(double x) {
  return x > -kEps && x < 0 ? 0.0 : x;
}

// Written as a negated comparison so that a NaN variance also counts as deterministic. The
// distribution formulas below test this first and then work from Mu alone.
bool Deterministic(const Item& it) {
  return !(it.Var >= kEps);
}

DistKind KindOf(const Item& it) {
  return static_cast<DistKind>(it.Type);
}

// The slot order used here is a contract with LoadFit, which reads the same slots back; a change
// to one switch must be made in the other. Slots a kind does not use keep what they held.
void PackFit(Item& it, DistKind kind, const dist::DistParams& p) {
  double* q = it.Params;
  switch (kind) {
    case DistKind::Poisson:
      q[0] = p.Lambda;
      break;
    case DistKind::Normal:
      q[0] = p.Mean;
      q[1] = p.StdDev;
      break;
    case DistKind::TwoPoint:
      q[0] = p.TwoPointHigh;
      q[1] = p.TwoPointProb;
      break;
    case DistKind::MixedBinomial:
      q[0] = p.MixBinK;
      q[1] = p.MixBinP;
      q[2] = p.MixBinWeight;
      break;
    case DistKind::MixedNegBinomial:
      q[0] = p.MixNegBinK;
      q[1] = p.MixNegBinP;
      q[2] = p.MixNegBinWeight;
      break;
    case DistKind::MixedGeometric:
      q[0] = p.MixGeoP1;
      q[1] = p.MixGeoP2;
      q[2] = p.MixGeoWeight;
      break;
    case DistKind::MixedNormal:
      q[0] = p.Mean1;
      q[1] = p.StdDev1;
      q[2] = p.Mean2;
      q[3] = p.StdDev2;
      q[4] = p.Weight1;
      break;
    default:
      break;
  }
  // The type is stored even for a kind the switch does not know, so that PrepareItem can see the
  // code and refuse it.
  it.Type = static_cast<int16_t>(kind);
}

// Left-justifies the SkuLoc of the row buffer into dst (length bytes,
// blank-padded); false when it is all blank.
bool StoreSkuLoc(const char* src, char* dst, int32_t length) {
  int32_t first = 0;
  while (first < length && (src[first] == ' ' || src[first] == '\0')) ++first;
  if (first == length) return false;
  // With length 6 and "  AB  ", first is 2: four bytes "AB  " are copied and the last two are
  // filled with blanks.
  std::memcpy(dst, src + first, static_cast<std::size_t>(length - first));
  std::memset(dst + (length - first), ' ', static_cast<std::size_t>(first));
  return true;
}

// Checks observation k (0-based) in the row buffer and stores it as item k.
// Every failing value of the row is reported; 1008 when any failed.
Status CheckRow(Context* ctx, int64_t k) {
  ItemCollection* c = ctx->Collection;
  InputBinding& in = ctx->Input;
  char* sku = c->SkuLocs + k * static_cast<int64_t>(c->SkuLength);
  // A blank SkuLoc ends the check at once, before the other values are looked at, because the
  // later messages need a SkuLoc to name the item. The message gives the 1-based observation
  // number instead.
  if (!StoreSkuLoc(in.SkuBuffer, sku, c->SkuLength)) {
    const tov_msg_arg a = frame::IntArg(k + 1);
    ReportCounted(ctx, 3016, nullptr, 0, 1, &a);
    return kDataError;
  }
  const Objective goal = ctx->Set.Goal;
  const bool max = goal == Objective::Max, min = goal == Objective::Min,
             eval = goal == Objective::Eval;
  // A role that was not bound reads as missing, so the checks below need not know whether the
  // variable is absent or its value is missing.
  auto value = [&](Role r) { return in.Number[r] != 0 ? in.Values[r] : frame::Missing(); };
  auto present = [&](Role r) { return in.Number[r] != 0 && !frame::IsMissing(in.Values[r]); };
  bool failed = false;
  // 3015 names the value's label; 3020 after it gives the observation, the
  // value found and the values allowed.
  auto reject = [&](const char* label, double found, const char* allowed) {
    // Message 3015 must come directly before the detail line, which is logged only if the message
    // before it was. Setting failed rather than returning lets the remaining values of the row be
    // checked too.
    const tov_msg_arg a = frame::TextArg(label);
    ReportCounted(ctx, 3015, sku, c->SkuLength, 1, &a);
    char detail[200];
    char value_text[40];
    if (frame::IsMissing(found))
      std::snprintf(value_text, sizeof value_text, "missing");
    else
      std::snprintf(value_text, sizeof value_text, "%.15g", found);
    // A minimum service of 95 is answered with the hint to write 0.95. The test compares the label
    // text, so it depends on the exact spelling passed to reject for MinSL.
    const bool percent = std::strcmp(label, "Minsl") == 0 && found > 1 && found <= 100;
    if (percent)
      std::snprintf(detail, sizeof detail,
                    "%s is %s; allowed: %s (%s looks like a percentage: write %.15g)", label,
                    value_text, allowed, value_text, found / 100.0);
    else
      std::snprintf(detail, sizeof detail, "%s is %s; allowed: %s", label, value_text, allowed);
    ReportItemDetail(ctx, true, k + 1, sku, c->SkuLength, detail);
    failed = true;
  };
  static constexpr const char* kAmount =
      "a number greater than 1.053671212772351e-08 and at most 2147483647";

  Item& it = c->Items[k];
  const double mean = value(kDemandMean), var = value(kDemandVar);
  if (BadAmount(mean)) reject("Demandmean", mean, kAmount);
  if (BadAmount(var)) reject("Demandvar", var, kAmount);
  // The values are stored even when they were rejected; the status returned at the end ends the
  // reading, so such an item is not prepared.
  it.Mu = mean;
  it.Var = var;
  if (max || eval) {
    it.UnitCost = value(kUnitCost);
    if (BadAmount(it.UnitCost)) reject("Unitcost", it.UnitCost, kAmount);
  }
  if (min || eval) {
    it.HoldingCost = value(kHoldingCost);
    it.PenaltyCost = value(kPenaltyCost);
    if (BadAmount(it.HoldingCost)) reject("Holdingcost", it.HoldingCost, kAmount);
    if (BadAmount(it.PenaltyCost)) reject("Penaltycost", it.PenaltyCost, kAmount);
  }
  // The range is tested before the fraction is cut off: 2.9 becomes 2 periods, while -0.5 is
  // rejected rather than becoming 0. A lead time of 0 is valid.
  const double lead = value(kLeadtime);
  if (frame::IsMissing(lead) || lead > kIntLimit || lead < 0)
    reject("Leadtime", lead, "a number from 0 to 2147483647");
  else
    it.LeadTime = static_cast<int32_t>(std::trunc(lead));

  it.MaxStock = kIntLimit;
  if (max && present(kMaxStock)) {
    const double m = value(kMaxStock);
    if (m > kIntLimit || m <= 0)
      reject("Maxstock", m, "a number greater than 0 and at most 2147483647, or missing");
    else
      it.MaxStock = std::trunc(m);
  }
  if (max && present(kFlag)) {
    const double f = value(kFlag);
    if (f != 0 && f != 1) reject("Flag", f, "0, 1 or missing");
    it.Flag = f == 1 ? 1 : 0;
  }
  // The default weight is taken while Mu is still the mean per period; ScaleItem later multiplies
  // Mu by the protection interval but leaves the weight alone.
  it.Weight = mean;
  if (present(kWeightFactor)) {
    const double w = value(kWeightFactor);
    if (w <= 0)
      reject("Weightfactor", w, "a number greater than 0, or missing");
    else
      it.Weight = w;
  }
  if (max || min) {
    // Under the backorder ratio MinSl is an upper limit, so its loosest default is near 1 and the
    // 0.9999999 ceiling is not applied. For the other services it is a lower limit and the loosest
    // default is near 0.
    const bool br = ctx->Set.Service == ServiceType::BackorderRatio;
    it.MinSl = br ? 0.99999 : 1e-7;
    if (present(kMinSl)) {
      const double m = value(kMinSl);
      if (m < 1e-7 || (m > 0.9999999 && !br))
        reject("Minsl", m,
               br ? "at least 1e-07, or missing" : "from 1e-07 to 0.9999999, or missing");
      else
        it.MinSl = m;
    }
  }
  // A missing Outl means level 0 and not an error. Fractions are cut off, so 7.8 is evaluated as
  // 7.
  if (eval) {
    it.S = 0;
    if (present(kOutl)) {
      const double s = value(kOutl);
      if (s < 0 || s > kHugeLimit)
        reject("Orderqty", s, "a number from 0 to 1e+38, or missing");
      else
        it.S = std::trunc(s);
    }
  }
  return failed ? kDataError : kOk;
}

// The distribution function of rec's fit at x.
double CdfAt(dist::DistRecord& rec, double x) {
  // The fit must already be loaded into rec. Level is overwritten, so a caller that needs another
  // level afterwards has to set it again.
  rec.Level = x;
  dist::DistCdf(rec);
  return rec.Cdf;
}

// Like CdfAt, works on the fit already in rec and leaves Level at x.
double OnHandOfFit(dist::DistRecord& rec, double x) {
  rec.Level = x;
  rec.MeanOnly = 1;
  dist::DistOnHandMoments(rec);
  return rec.OnHandMean;
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding and reading
// ---------------------------------------------------------------------------

Status BindInput(Context* ctx) {
  tov_dataset* ds = ctx->Set.Data;
  InputBinding& in = ctx->Input;
  const int goal = GoalIndex(ctx->Set.Goal);
  const int count = frame::VariableCount(ds);
  if (count < 1) return Report3002(ctx, "Variables in input dataset");
  if (frame::PrepareRead(ds) != 0) return kIoError;
  const int64_t rows = frame::ObservationCount(ds);
  if (rows < 1) return Report3002(ctx, "Observations in input dataset");

  for (int r = 0; r < kRoleCount; ++r) {
    in.Number[r] = 0;
    // A role the objective does not use keeps number 0, so it is neither type-checked nor bound. A
    // character variable named Flag therefore does not disturb a MIN run.
    if (kRoles[r].Need[goal] == 0) continue;
    int number = 0;
    if (frame::FindVariable(ds, kRoles[r].Name, static_cast<int>(std::strlen(kRoles[r].Name)),
                            &number) == 0 &&
        number > 0)
      in.Number[r] = number;
    else if (kRoles[r].Need[goal] == 2)
      return Report3002(ctx, kRoles[r].MissingText);
  }
  int32_t sku_length = 1;
  int bound = 0;
  for (int r = 0; r < kRoleCount; ++r) {
    if (in.Number[r] == 0) continue;
    const char* name = nullptr;
    int type = 0, length = 0;
    if (frame::VariableInfo(ds, in.Number[r], &name, &type, &length) != 0) return kIoError;
    // The type test covers optional roles as well: once an optional variable is found, a wrong
    // type fails the step instead of being ignored.
    if (type != kRoles[r].Type) {
      const tov_msg_arg a = frame::TextArg(kRoles[r].TypeText);
      ReportCounted(ctx, 3003, nullptr, 0, 1, &a);
      // Item codes such as 1000 make a CSV column numeric; say how to keep
      // them text.
      if (r == kSkuLoc) frame::LogMessage(kMessageSet, 3017);
      return kDataError;
    }
    if (r == kSkuLoc) sku_length = length > 0 ? length : 1;
    ++bound;
  }
  frame::EndLookups(ds);

  ctx->Collection->SkuLength = sku_length;
  // This count is provisional and serves to size the arrays; ReadItems replaces it with the number
  // of rows actually read.
  ctx->Collection->Count = rows;
  // The block is zero-filled and only sku_length bytes are bound to the reader, so the extra byte
  // remains as a terminator.
  in.SkuBuffer = static_cast<char*>(EnvNew(ctx, static_cast<std::size_t>(sku_length) + 1));
  if (in.SkuBuffer == nullptr) return kOutOfMemory;
  if (frame::OpenReader(ds, bound, &in.Reader) != 0 || in.Reader == nullptr) {
    // Cleared so that CloseInput, which RunStep calls whatever the status, does not close a reader
    // that failed to open. The failures further down leave the open reader to that call.
    in.Reader = nullptr;
    return kIoError;
  }
  for (int r = 0; r < kRoleCount; ++r) {
    if (in.Number[r] == 0) continue;
    void* buffer = r == kSkuLoc ? static_cast<void*>(in.SkuBuffer) : &in.Values[r];
    const int length = r == kSkuLoc ? sku_length : 8;
    if (frame::BindBuffer(in.Reader, in.Number[r], buffer, length) != 0) return kIoError;
  }
  if (frame::StartReading(in.Reader) != 0) return kIoError;
  frame::StartSequentialRead(&in.Read, ds);
  return kOk;
}

Status ReadItems(Context* ctx) {
  ItemCollection* c = ctx->Collection;
  InputBinding& in = ctx->Input;
  // More than 1073741823 rows end as a memory failure before anything is allocated.
  const int64_t rows = c->Count;
  // Item indices are 32-bit in the priority list.
  if (rows > 2147483647 / 2) return kOutOfMemory;
  // EnvArray returns zeroed memory. CheckRow relies on this for the fields it skips, such as
  // UnitCost under MIN or Flag when the variable is absent.
  c->Items = static_cast<Item*>(EnvArray(ctx, static_cast<std::size_t>(rows), sizeof(Item)));
  if (c->Items == nullptr) return kOutOfMemory;
  c->SkuLocs = static_cast<char*>(
      EnvArray(ctx, static_cast<std::size_t>(rows), static_cast<std::size_t>(c->SkuLength)));
  if (c->SkuLocs == nullptr) return kOutOfMemory;

  int64_t k = 0;
  for (; k < rows; ++k) {
    const int s = frame::ReadNextRow(&in.Read, in.Reader);
    if (s == frame::kEndOfData) break;
    if (s != kOk) return kIoError;
    // Set before the check so that the summary message also counts the row that fails.
    ctx->ItemsRead = k + 1;
    TOV_TRY(CheckRow(ctx, k));
  }
  // The data may end before the announced count: with 100 rows announced and 98 read, the
  // collection has 98 items and the last two array slots stay unused.
  c->Count = k;
  if (k < 1) return Report3002(ctx, "Observations in input dataset");
  return kOk;
}

void CloseInput(Context* ctx) {
  if (ctx->Input.Reader != nullptr) frame::CloseReader(ctx->Input.Reader);
  ctx->Input.Reader = nullptr;
}

// ---------------------------------------------------------------------------
// Item preparation
// ---------------------------------------------------------------------------

void ScaleItem(Context* ctx, int64_t k) {
  Item& it = ctx->Collection->Items[k];
  // Added in double because a lead time of 2147483647 plus 1 would overflow a 32-bit integer.
  const double periods = static_cast<double>(it.LeadTime) + 1.0;
  // Mean and variance both grow with the number of periods, so the coefficient of variation
  // shrinks. With L = 3, mean 10 and variance 25 become 40 and 100, and the coefficient falls from
  // 0.5 to 0.25. The item is changed in place, so this may run only once per item.
  it.Mu *= periods;
  it.Var *= periods;
  const double cv = std::sqrt(it.Var) / it.Mu;
  if (cv < ctx->Set.MinCv) {
    const tov_msg_arg a[3] = {frame::NumberArg(it.Mu), frame::NumberArg(it.Var),
                              frame::NumberArg(ctx->Set.MinCv)};
    // Reported before the variance is replaced, so the message shows the value that broke the
    // bound.
    ReportItem(ctx, k, 1022, 3, a);
    // Sets the standard deviation to MinCv times the mean: for a mean of 40 and MINCV=0.01 the
    // variance becomes 0.16.
    it.Var = (ctx->Set.MinCv * it.Mu) * (ctx->Set.MinCv * it.Mu);
    ctx->VarianceRaised += 1;
  }
  if (cv > ctx->Set.MaxCv) {
    const tov_msg_arg a[3] = {frame::NumberArg(it.Mu), frame::NumberArg(it.Var),
                              frame::NumberArg(ctx->Set.MaxCv)};
    ReportItem(ctx, k, 1025, 3, a);
    it.Var = (ctx->Set.MaxCv * it.Mu) * (ctx->Set.MaxCv * it.Mu);
    ctx->VarianceLowered += 1;
  }
}

int16_t FitItem(Context* ctx, int64_t k) {
  Item& it = ctx->Collection->Items[k];
  dist::DistParams p{};
  // The fit uses the moments over the protection interval, so ScaleItem has to run first.
  const DistKind kind = ctx->Set.Continuous ? dist::FitContinuous(it.Mu, it.Var, p)
                                            : dist::FitDiscrete(it.Mu, it.Var, p);
  PackFit(it, kind, p);
  return it.Type;
}

Status PrepareItem(Context* ctx, int64_t k) {
  ScaleItem(ctx, k);
  const int16_t type = FitItem(ctx, k);
  if (type < 1 || type > 7) {
    const tov_msg_arg a = frame::TextArg("Distribution Fitting");
    ReportItem(ctx, k, 3001, 1, &a);
    return kDataError;
  }
  return kOk;
}

void LoadFit(dist::DistRecord& rec, const Item& it) {
  const double* q = it.Params;
  dist::DistParams& p = rec.Params;
  const DistKind kind = KindOf(it);
  switch (kind) {
    case DistKind::Poisson:
      p.Lambda = q[0];
      break;
    case DistKind::Normal:
      p.Mean = q[0];
      p.StdDev = q[1];
      break;
    case DistKind::TwoPoint:
      p.TwoPointHigh = q[0];
      p.TwoPointProb = q[1];
      break;
    case DistKind::MixedBinomial:
      p.MixBinK = q[0];
      p.MixBinP = q[1];
      p.MixBinWeight = q[2];
      break;
    case DistKind::MixedNegBinomial:
      p.MixNegBinK = q[0];
      p.MixNegBinP = q[1];
      p.MixNegBinWeight = q[2];
      break;
    case DistKind::MixedGeometric:
      p.MixGeoP1 = q[0];
      p.MixGeoP2 = q[1];
      p.MixGeoWeight = q[2];
      break;
    case DistKind::MixedNormal:
      p.Mean1 = q[0];
      p.StdDev1 = q[1];
      p.Mean2 = q[2];
      p.StdDev2 = q[3];
      p.Weight1 = q[4];
      break;
    default:
      break;
  }
  // Only the parameters of this kind were written; the others may be left over from another item.
  // DistType tells the library which ones count, so the two must be set together.
  rec.DistType = kind;
}

void LoadPolicy(Context* ctx, const Item& it) {
  dist::DistRecord& rec = ctx->Work;
  rec.ProtectionMean = it.Mu;
  rec.ProtectionVar = it.Var;
  // L + R must stay within 32 bits inside the service-measure operations.
  rec.LeadTimePeriods = it.LeadTime < 2147483646 ? it.LeadTime : 2147483646;
  rec.ReviewPeriods = 1;
  rec.ContinuousLevels = 0;
  rec.MeanOnly = 1;
  // This asks for a model rather than a fitted type, and LoadFit overwrites it in the same working
  // record. LoadPolicy must therefore be called again when a LoadFit came in between.
  rec.DistType = ctx->Set.Continuous ? DistKind::ContinuousModel : DistKind::DiscreteModel;
}

double ZeroDemandProbability(Context* ctx, const Item& it) {
  const DistKind kind = KindOf(it);
  if (ctx->Set.Continuous || kind == DistKind::Normal || kind == DistKind::MixedNormal) return 0.0;
  if (Deterministic(it)) return 0.0;
  dist::DistRecord& rec = ctx->Work;
  LoadFit(rec, it);
  rec.Level = 0.0;
  dist::DistPdf(rec);
  // The cap keeps 1 - F0 at 0.00001 or more, so that C = (1 - F0) Rr + F0 can be solved for Rr
  // without dividing by zero.
  return rec.Pdf < kProbCap ? rec.Pdf : kProbCap;
}

double OnHandAt(Context* ctx, const Item& it, double s, double c) {
  if (s <= 0) return 0.0;
  if (Deterministic(it)) return s > it.Mu ? s - it.Mu : 0.0;
  dist::DistRecord& rec = ctx->Work;
  LoadFit(rec, it);
  double h;
  switch (KindOf(it)) {
    case DistKind::Poisson:
      // Uses E(S - D)+ = s F(s) - lambda F(s - 1), with c as F(s). For lambda 2 and s 3 this is 3
      // * 0.8571 - 2 * 0.6767, about 1.218.
      h = s * c - it.Params[0] * CdfAt(rec, s - 1.0);
      break;
    case DistKind::Normal: {
      const double sd = it.Params[1];
      const double z = (s - it.Params[0]) / sd;
      rec.Level = s;
      dist::DistPdf(rec);
      // Multiplying the density at s by sd gives the standard normal density at z. With mean 100,
      // sd 20 and s 100, z is 0 and the stock is 20 * 0.3989, about 7.98.
      h = sd * (z * c + rec.Pdf * sd);
      break;
    }
    default:
      h = OnHandOfFit(rec, s);
      break;
  }
  return ClearTiny(h);
}

void NextUnit(Context* ctx, const Item& it, double s, double c, double* hNext, double* gain) {
  const double next = s + 1.0;
  // The whole gain falls on the unit that reaches the demand: with Mu 4.5, s 4 and c 0, the next
  // level 5 gives a gain of 1 and a stock of 0.5.
  if (Deterministic(it)) {
    *hNext = next > it.Mu ? next - it.Mu : 0.0;
    *gain = (next >= it.Mu ? 1.0 : 0.0) - c;
    return;
  }
  dist::DistRecord& rec = ctx->Work;
  LoadFit(rec, it);
  rec.Level = next;
  double h, g;
  switch (KindOf(it)) {
    case DistKind::Poisson: {
      dist::DistPdf(rec);
      const double p = rec.Pdf;
      // Since c is F(s), c + p is F(s + 1), and the step needs one probability instead of two
      // distribution function calls. For lambda 2, s 2, c 0.6767 and p 0.1804 the result is about
      // 1.218, which agrees with OnHandAt at 3.
      h = next * (c + p) - it.Params[0] * c;
      g = p;
      break;
    }
    case DistKind::Normal: {
      const double sd = it.Params[1];
      const double z = (next - it.Params[0]) / sd;
      dist::DistCdf(rec);
      dist::DistPdf(rec);
      h = sd * (z * rec.Cdf + rec.Pdf * sd);
      // A continuous fit has a density and no probability at a single point, so the gain is the
      // rise of the distribution function over the unit.
      g = rec.Cdf - c;
      break;
    }
    case DistKind::MixedNormal:
      h = OnHandOfFit(rec, next);
      g = CdfAt(rec, next) - c;
      break;
    default:  // two-point and the mixed discrete types
      h = OnHandOfFit(rec, next);
      // Relies on Level still being next, as set above and again by OnHandOfFit.
      dist::DistPdf(rec);
      g = rec.Pdf;
      break;
  }
  *hNext = ClearTiny(h);
  *gain = g;
}

// The stock expected after the lead time minus that after the whole protection interval is the
// demand met from stock in the review period; dividing by the mean demand of one period gives the
// rate. With L = 3, Mu 40, a 12 and x 4.5 it is 7.5 / 10 = 0.75.
double ItemFillRate(Context* ctx, const Item& it, double s, double x) {
  if (s <= kEps) return 0.0;
  if (Deterministic(it)) return s >= it.Mu ? 1.0 : 0.0;
  const double periods = static_cast<double>(it.LeadTime) + 1.0;
  double a = s;
  if (it.LeadTime > 0) {
    dist::DistRecord& rec = ctx->Work;
    const double share = static_cast<double>(it.LeadTime) / periods;
    // This fit replaces the parameters and type in the shared working record, so a caller has to
    // load the item's own fit again before using it. With L = 3 the share is 0.75, and a
    // protection mean of 40 becomes a lead-time mean of 30.
    rec.DistType = ctx->Set.Continuous
                       ? dist::FitContinuous(it.Mu * share, it.Var * share, rec.Params)
                       : dist::FitDiscrete(it.Mu * share, it.Var * share, rec.Params);
    a = OnHandOfFit(rec, s);
  }
  // a and x come from two fits (lead time, protection interval) that need
  // not agree to the last digit; their gap can put the quotient a little
  // outside [0, 1], and a fill rate is never outside it.
  const double fr = (a - x) / (it.Mu / periods);
  return fr < 0 ? 0.0 : (fr > 1 ? 1.0 : fr);
}

}  // namespace tov::gantor
