// gantor.h - the GANTOR procedure: order-up-to levels for many independent
// single-echelon items.
//
// What the module offers. One procedure step of PROC GANTOR reads the items
// of DATA= (one observation per SKU location: demand per period, costs, lead
// time, limits) and, chosen by OBJECTIVE=,
//   - MAX  maximises the demand-weighted system ready rate under BUDGET= by
//          greedy marginal analysis on integer levels (one unit at a time to
//          the item with the best backorder decrease per unit cost);
//   - MIN  reaches the system ready-rate target SYSTEMSL= at least expected
//          holding and penalty cost (one unit at a time to the item with the
//          best ready-rate gain per cost increase);
//   - EVAL evaluates the order-up-to levels given in Outl.
// MAX and MIN add at most MAXUNITS= units (10,000,000 by default) above the
// items' minimum levels: a run that needs more ends with message 3021 and
// DATA_ERROR, so that the time of a run (one distribution evaluation per
// unit) and its CURVE= rows (one per unit) stay bounded whatever the demand.
// Results go to OUT= (MAX, MIN), CURVE= (the greedy path), SYSOUT= and
// INDOUT= (EVAL), MESSAGE= (every counted message) and to the host variables
// SYS_SL, SYS_INVCOST, SYS_BR, SYS_FR, SYS_PURCHASECOST and GANTOR
// ("STATUS=" followed by the status word).
//
// How it reports failure. Every function that can fail returns a Status
// (frame/status.h): 0, or the code of the first failure of a computation
// sequence. The codes and the status words they publish:
//     0     SUCCESSFUL
//     1008  DATA_ERROR     a bad option value or input value (reported)
//     1012  INFEASIBLE     the minimum levels cost more than BUDGET=
//     1016  MEMORY_ERROR   an allocation failed
//     1020  UNKOWN_ERROR   the host could not read DATA= or write an output
//     3000  SYNTAX_ERROR   the statement did not parse, or DATA= or BUDGET=
//                          is missing
// A failed run writes no OUT=, SYSOUT= or INDOUT= rows; the data sets that
// were created are closed; the step always ends normally (code 0) once the
// status is published, except when the step start itself fails (1016, 3000).
// Problems in data are reported as numbered messages of set 748: counted
// messages go to the log up to MAXMESSAGES= and always to MESSAGE=.
//
// Memory. The step context, the item collection record and the output-set
// record come from the host environment's allocator before the statement is
// parsed; every later block (message record, item arrays, priority list,
// undo journal) comes from the same allocator through EnvNew and is given
// back by ReleaseContext. Nothing is allocated behind the host's back.
//
// Files: gantor_entry.cpp (procedure entry and run sequence), options.cpp
// (settings and option checks), messages.cpp (counted messages and
// MESSAGE=), items.cpp (binding, row checks, item preparation and the
// per-item distribution formulas), priority.h/.cpp (the priority list),
// optimize.cpp (MAX, MIN, EVAL), output.cpp (output data sets and host
// variables).
#ifndef TOV_GANTOR_GANTOR_H
#define TOV_GANTOR_GANTOR_H

#include <cstddef>
#include <cstdint>

#include "abi/tov_abi.h"
#include "distlib/distlib.h"
#include "frame/frame.h"
#include "gantor/priority.h"
#include "gantor_grammar.h"  // generated from gantor.grammar

namespace tov::gantor {

using frame::Status;

// ---------------------------------------------------------------------------
// Statuses and constants
// ---------------------------------------------------------------------------

inline constexpr Status kOk = frame::kOk;
inline constexpr Status kDataError = frame::kDataError;      // DATA_ERROR
inline constexpr Status kInfeasible = 1012;                  // INFEASIBLE
inline constexpr Status kOutOfMemory = frame::kOutOfMemory;  // MEMORY_ERROR
inline constexpr Status kIoError = 1020;                     // UNKOWN_ERROR
inline constexpr Status kSyntaxError = frame::kStepError;    // SYNTAX_ERROR

// The status word published for a status ("SUCCESSFUL", "DATA_ERROR", ...;
// any code without a word of its own gives "UNKOWN_ERROR").
const char* StatusWord(Status s);

inline constexpr int kMessageSet = num::kMessageSet;
inline constexpr int kTextLength = 256;         // MESSAGE= SKULOC and MSG
inline constexpr double kEps = dist::kZeroTol;  // 2^-26.5
inline constexpr double kIntLimit = num::kInt32Max;
inline constexpr double kHugeLimit = 1e38;
inline constexpr double kProbCap = dist::kProbCap;
// The most units MAX and MIN add one at a time when MAXUNITS= is absent.
inline constexpr int64_t kDefaultMaxUnits = 10000000;

// Option slots of PROC GANTOR, as gantor.grammar names them (%slot).
namespace slot = ::GantorSlot;

enum class Objective : int16_t { Min = -1, Eval = 0, Max = 1 };
enum class ServiceType : int16_t { ReadyRate = 0, FillRate = 1, BackorderRatio = 2 };

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Settings taken from the options (ReadOptions).
struct Settings {
  Objective Goal;           // MAX when OBJECTIVE= is absent
  ServiceType Service;      // always ReadyRate under MIN
  bool Continuous;          // DEMANDMODEL=CONTINUOUS
  double Budget;            // BUDGET= (MAX)
  double SystemSl;          // SYSTEMSL= (0 when absent)
  double MinCv;             // MINCV=, 0.01
  double MaxCv;             // MAXCV=, 1.0
  int32_t MaxMessages;      // MAXMESSAGES=, 2147483647
  int64_t MaxUnits;         // MAXUNITS=, kDefaultMaxUnits
  tov_dataset* Data;        // DATA= (null when absent)
  tov_dsspec* Out;          // OUT= (the host supplies a default)
  tov_dsspec* Curve;        // CURVE= or null
  tov_dsspec* SysOut;       // SYSOUT= or null
  tov_dsspec* IndOut;       // INDOUT= or null
  tov_dsspec* MessageSpec;  // MESSAGE= or null
};

// One item (one observation of DATA=). Values the objective does not read
// stay as RowChecks defaults them.
struct Item {
  double Mu;           // DemandMean per period as read; protection-interval mean once prepared
  double Var;          // DemandVar likewise
  double UnitCost;     // 0 under MIN
  double HoldingCost;  // 0 under MAX
  double PenaltyCost;  // 0 under MAX
  double Weight;       // WeightFactor, DemandMean when absent or missing
  double MinSl;        // minimum service (largest backorder ratio under BR)
  double MaxStock;     // integer part; 2147483647 when absent, missing or not MAX
  int32_t LeadTime;    // integer part
  int16_t Flag;        // 1: level fixed at its minimum (MAX)
  int16_t Type;        // fitted distribution type 1..7
  double Params[5];    // the fitted parameters (PackFit / LoadFit)

  double S;          // order-up-to level (EVAL: Outl)
  double Start;      // MAX, MIN: the minimum level S started from
  double Rr;         // ready rate (conditional on positive demand for discrete fits)
  double Br;         // backorder ratio
  double C;          // distribution function at S: (1 - F0) Rr + F0
  double F0;         // probability of zero demand, at most 0.99999 (0 for continuous fits)
  double H;          // expected on-hand stock at S
  double DeltaRr;    // weighted ready-rate gain of the next unit
  double HNext;      // on-hand stock at S + 1
  double DeltaBr;    // MAX: weighted backorder-ratio decrease of the next unit
  double DeltaCost;  // MIN: inventory-cost change of the next unit
  double Ratio;      // priority of the next unit
  double Fr;         // item fill rate (MAX results, EVAL)
  double InvCost;    // EVAL: inventory cost
};

// The item collection: n items and their SkuLoc texts (n * SkuLength
// bytes, each left-justified and blank-padded).
struct ItemCollection {
  int64_t Count;
  Item* Items;
  char* SkuLocs;
  int32_t SkuLength;
  double TotalWeight;  // W
};

inline const char* SkuOf(const ItemCollection* c, int64_t k) {
  return c->SkuLocs + k * static_cast<int64_t>(c->SkuLength);
}

// The input roles of DATA=, in lookup order.
enum Role : int {
  kSkuLoc,
  kDemandMean,
  kDemandVar,
  kUnitCost,
  kHoldingCost,
  kPenaltyCost,
  kLeadtime,
  kWeightFactor,
  kMinSl,
  kOutl,
  kMaxStock,
  kFlag,
  kRoleCount
};

// The reader of DATA= and the row buffer it fills.
struct InputBinding {
  tov_reader* Reader;
  tov_read_block Read;
  int32_t Number[kRoleCount];  // variable numbers, 0 when not found
  double Values[kRoleCount];   // numeric row buffer (index by Role)
  char* SkuBuffer;             // SkuLength + 1 bytes
};

// The message record: the MESSAGE= row buffers and the message count.
struct MessageRecord {
  double MsgNo;
  char SkuLoc[kTextLength + 1];
  char Text[kTextLength + 1];
  double Count;        // counted messages so far
  tov_output* Handle;  // MESSAGE= data set or null
  tov_write_block Writer;
};

// The output-set record: handles, writer blocks and row buffers of OUT=,
// CURVE=, SYSOUT= and INDOUT=.
struct OutputSet {
  tov_output* Out;
  tov_output* Curve;
  tov_output* SysOut;
  tov_output* IndOut;
  tov_write_block OutWriter, CurveWriter, SysOutWriter, IndOutWriter;
  char* SkuLoc;  // SKULOC row buffer (SkuLength + 1 bytes)
  char Status[11];
  double Level, ReadyRate, BackorderRatio, FillRate, PurchaseCost;
  double CurveRr, CurveCost;
  double SysRr, SysBudget, SysCost, SysBr, SysFr;
  double DType, TotalCost;
};

// System values published as host variables (missing when not computed).
struct SystemValues {
  double ReadyRate;       // SYS_SL
  double InvCost;         // SYS_INVCOST
  double BackorderRatio;  // SYS_BR
  double FillRate;        // SYS_FR
  double PurchaseCost;    // SYS_PURCHASECOST
};

// A block of the undo journal (MAX's last-unit candidate).
struct JournalEntry {
  int64_t ItemIndex;
  double S, Rr, Br;
};
struct JournalChunk {
  JournalChunk* Next;
  JournalChunk* Prev;
  int32_t Used;
  JournalEntry Entries[4096];
};

// Header of every block taken through EnvNew; blocks are chained so that
// ReleaseContext gives all of them back.
struct EnvBlock {
  EnvBlock* Next;
  void* Pad;
};

// The step context: everything one step builds hangs from it.
struct Context {
  const tov_stmt* Statement;
  const tov_option_slot* Options;
  Settings Set;
  ItemCollection* Collection;  // allocated with the context
  OutputSet* Outputs;          // allocated with the context
  MessageRecord* Messages;     // step 2; null until then
  InputBinding Input;
  SystemValues System;
  dist::HostRecord DistHost;   // the distribution library's host services for the step
  dist::DistRecord Work;       // the working distribution record (Host: &DistHost)
  EnvBlock* Blocks;            // chain of EnvNew blocks
  PriorityList List;           // the priority list (optimize.cpp)
  JournalChunk* JournalFirst;  // MAX undo journal (chunks are EnvNew blocks)
  JournalChunk* JournalLast;   // the chunk being filled
  bool IoFailed;               // an output row could not be written
  // For the summary the step ends with.
  int64_t ItemsRead;        // observations of DATA= read
  int64_t VarianceRaised;   // items whose demand variance was raised to MINCV=
  int64_t VarianceLowered;  // and lowered to MAXCV=
};

// ---------------------------------------------------------------------------
// gantor_entry.cpp
// ---------------------------------------------------------------------------

// The procedure entry the module record names.
void GantorProcedure(void*, void*, void*, void*);

// Allocates the context and its two working records from the environment
// allocator (flags 0x2006), zero-filled; null when any of the three fails
// (what was taken is given back).
Context* CreateContext();
// Gives back every EnvNew block, the two working records and the context.
// Accepts null.
void ReleaseContext(Context* ctx);
// A zero-filled block of bytes from the environment allocator, chained into
// the context for ReleaseContext; null when the request fails or bytes
// overflows.
void* EnvNew(Context* ctx, std::size_t bytes);
// count * size bytes through EnvNew; null on overflow or failure.
void* EnvArray(Context* ctx, std::size_t count, std::size_t size);

// Runs steps 2 to 8 of the step (everything after the parse) and returns
// the run's status; every output data set it created is closed.
Status RunStep(Context* ctx);

// ---------------------------------------------------------------------------
// options.cpp
// ---------------------------------------------------------------------------

// Reads the settings from the option record (3005 when OBJECTIVE= is
// absent) and runs every option check, keeping the last failure: 3000 (DATA=
// or BUDGET= missing) or 1008 (a bad BUDGET=, SYSTEMSL=, SYSOUT= or INDOUT=).
Status ReadOptions(Context* ctx);

// ---------------------------------------------------------------------------
// messages.cpp
// ---------------------------------------------------------------------------

// Allocates the message record (1016 when that fails) and, when MESSAGE= is
// given, creates the message data set (1020 when the host cannot).
Status CreateMessages(Context* ctx);

// A counted message 748/number. sku (length bytes, trailing blanks ignored;
// null for messages about no item) names the item: the log line
// "SKULOC=<sku>" precedes the message. The log receives both while the
// message count is at most MAXMESSAGES=; MESSAGE= receives a row always.
void ReportCounted(Context* ctx, int number, const char* sku, int32_t length, int argc = 0,
                   const tov_msg_arg* args = nullptr);
// An uncounted message: log only (with the SKULOC line when sku is given).
void ReportUncounted(Context* ctx, int number, const char* sku, int32_t length, int argc = 0,
                     const tov_msg_arg* args = nullptr);
// Item k's SkuLoc for the two functions above.
inline void ReportItem(Context* ctx, int64_t k, int number, int argc = 0,
                       const tov_msg_arg* args = nullptr) {
  ReportCounted(ctx, number, SkuOf(ctx->Collection, k), ctx->Collection->SkuLength, argc, args);
}
inline void ReportItemUncounted(Context* ctx, int64_t k, int number, int argc = 0,
                                const tov_msg_arg* args = nullptr) {
  ReportUncounted(ctx, number, SkuOf(ctx->Collection, k), ctx->Collection->SkuLength, argc, args);
}
// Note 3020 after a message about item observation (1-based): what value
// was found and what is allowed, in detail. Logged when the message before
// it was (counted: within MAXMESSAGES=); MESSAGE= receives a row always.
void ReportItemDetail(Context* ctx, bool after_counted, int64_t observation, const char* sku,
                      int32_t length, const char* detail);
// Closes MESSAGE=; 1020 when the host could not write it.
Status CloseMessages(Context* ctx);

// ---------------------------------------------------------------------------
// items.cpp
// ---------------------------------------------------------------------------

// Binds the variables of DATA= the objective needs: 3002 (variable list,
// observations or a required variable missing) and 3003 (wrong type) give
// 1008; a data set the host cannot prepare gives 1020. Opens the reader.
Status BindInput(Context* ctx);
// Reads every row into the item collection with the row checks (3015,
// 3016); the first failing row ends the reading with 1008. 1016 when the
// arrays cannot be allocated, 1020 when the host cannot read a row.
Status ReadItems(Context* ctx);
// Closes the reader of DATA= when one is open.
void CloseInput(Context* ctx);

// Scales item k to its protection interval of L + 1 periods and bounds its
// coefficient of variation to [MINCV, MAXCV] (counted messages 1022, 1025).
void ScaleItem(Context* ctx, int64_t k);
// Fits item k's distribution (FitContinuous or FitDiscrete by DEMANDMODEL=)
// into Type and Params and returns the type code.
int16_t FitItem(Context* ctx, int64_t k);
// ScaleItem and FitItem; 1008 (3001 "Distribution Fitting") for a type
// outside 1..7.
Status PrepareItem(Context* ctx, int64_t k);

// Loads item's fitted distribution into rec (DistType and parameters).
void LoadFit(dist::DistRecord& rec, const Item& item);
// Sets the working record for item's service-measure operations:
// protection-interval moments, lead time, one review period, integer
// levels, the model request (8 or 9).
void LoadPolicy(Context* ctx, const Item& item);
// Probability of zero demand of item's fit, at most 0.99999; 0 for the
// continuous types.
double ZeroDemandProbability(Context* ctx, const Item& item);
// Expected on-hand stock (S - D)+ of item's fit at level s, where c is the
// distribution function at s (used by the Poisson and normal formulas); 0
// for s <= 0.
double OnHandAt(Context* ctx, const Item& item, double s, double c);
// On-hand stock at s + 1 (into *hNext) and the unweighted ready-rate gain
// of that unit (the probability of s + 1, or the increase of the
// distribution function from c for the normal types).
void NextUnit(Context* ctx, const Item& item, double s, double c, double* hNext, double* gain);
// The item fill rate at level s with on-hand stock x: 0 for s <= eps;
// deterministic demand 1 or 0; otherwise (a - x) / (mu / (L + 1)) with a
// the on-hand stock at s over the lead time (s itself when L = 0), kept
// within [0, 1].
double ItemFillRate(Context* ctx, const Item& item, double s, double x);

// ---------------------------------------------------------------------------
// optimize.cpp
// ---------------------------------------------------------------------------

// MAX or MIN: CURVE= (defined before the weights are tested), initial
// levels, greedy phase; leaves levels, ready rates, backorder ratios and fill
// rates in the items and the system values in ctx->System. Statuses: 1008,
// 1012 (MAX: minimum levels above BUDGET=), 1016, 1020.
Status Optimize(Context* ctx);
// EVAL: evaluates every item at its Outl level and the system values.
// Status 1008 on the first failing item (uncounted messages).
Status Evaluate(Context* ctx);
// Sums the item weights into W; 3001 "Variable weight" (1008) when the sum
// leaves (0, 1e38].
Status SumWeights(Context* ctx);

// ---------------------------------------------------------------------------
// output.cpp
// ---------------------------------------------------------------------------

// Output data set definition: one column.
struct Column {
  const char* Name;
  const char* Label;
  int32_t Type;  // TOV_NUMERIC or TOV_CHARACTER
  int32_t Length;
  void* Buffer;
};
// Creates the data set of spec with the given columns bound to their
// buffers and its writer block; *handle is null and 1020 is returned when
// the host cannot.
Status DefineOutput(tov_dsspec* spec, const Column* columns, int count, tov_output** handle,
                    tov_write_block* writer);
// Appends the bound buffers as a row and tells the specification; a failed
// write is reported through the host's I/O status and marks ctx->IoFailed.
void AppendOutputRow(Context* ctx, tov_output* handle, tov_write_block* writer);
// Closes a data set when open (and clears the handle); 1020 when the host
// could not write it.
Status CloseOutput(tov_output** handle);
// Closes a data set when open without publishing it (the data set keeps its
// previous version) and clears the handle.
void DiscardOutput(tov_output** handle);

// CURVE= with SYS_READYRATE and SYS_INVCOST (MIN) or SYS_PURCHASECOST (MAX).
Status DefineCurve(Context* ctx);
// One CURVE= row (o, cost) when CURVE= exists.
void WriteCurveRow(Context* ctx, double ready_rate, double cost);
// OUT= with every item's row (MAX: seven columns, MIN: four).
Status WriteOut(Context* ctx);
// SYSOUT= (one row) and INDOUT= (one row per item).
Status WriteEvalOutputs(Context* ctx);
// Finishes CURVE= after the optimisation ended with status s: closed (and
// published) unless memory ran out, which cuts the path short (then
// discarded, keeping the previous version). Returns s, or 1020 when s was 0
// and CURVE= could not be written.
Status FinishCurve(Context* ctx, Status s);
// Finishes the data sets still open after a run with status s: closed when
// s is 0, else discarded. 1020 when s was 0 and one could not be written.
Status CloseOutputs(Context* ctx, Status s);
// Publishes GANTOR ("STATUS=" and the word of s) and the five SYS_ values
// (a value is "." when missing). values may be null: all missing.
void PublishStatus(Status s, const SystemValues* values);
// The text a SYS_ variable holds for x: shortest round-trip decimal, "."
// for missing. buffer must hold 32 bytes.
void FormatValue(double x, char* buffer);

}  // namespace tov::gantor

#endif
