// GANTOR's output data sets and host variables.
#include <charconv>
#include <cmath>
#include <cstring>

#include "gantor/gantor.h"

namespace tov::gantor {

namespace {

// The lengths exclude the terminating zero. Name and label are pointers into the Column's strings,
// not copies, so those strings must outlive the use of the descriptor.
void Describe(tov_var_desc* desc, const Column& c) {
  desc->name = c.Name;
  desc->name_length = static_cast<int32_t>(std::strlen(c.Name));
  desc->label = c.Label;
  desc->label_length = static_cast<int32_t>(std::strlen(c.Label));
  desc->type = c.Type;
  desc->length = c.Length;
}

// The SKULOC row buffer shared by OUT= and INDOUT=.
char* SkuBuffer(Context* ctx) {
  // Allocated on first use and kept in the output set, so later calls return the same address. The
  // extra byte keeps the request above zero even for an empty key length. Callers turn a null
  // result into kOutOfMemory.
  OutputSet* o = ctx->Outputs;
  if (o->SkuLoc == nullptr)
    o->SkuLoc =
        static_cast<char*>(EnvNew(ctx, static_cast<std::size_t>(ctx->Collection->SkuLength) + 1));
  return o->SkuLoc;
}

// Copies the full fixed width without adding a terminator. SkuBuffer must have succeeded first,
// since the target is not checked here.
void CopySku(Context* ctx, int64_t k) {
  std::memcpy(ctx->Outputs->SkuLoc, SkuOf(ctx->Collection, k),
              static_cast<std::size_t>(ctx->Collection->SkuLength));
}

}  // namespace

// Binds each column to the address in its Buffer field. Rows are later appended without passing
// values, so writers store into those same fields before each append, and the buffers must live
// until the data set is closed. The caller's handle is set only once the whole definition has
// succeeded.
Status DefineOutput(tov_dsspec* spec, const Column* columns, int count, tov_output** handle,
                    tov_write_block* writer) {
  *handle = nullptr;
  std::memset(writer, 0, sizeof *writer);
  writer->spec = spec;
  tov_output* h = nullptr;
  frame::CreateOutput(spec, count, &h);
  if (h == nullptr) return kIoError;
  tov_var_desc desc;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    frame::InitDescriptor(&desc);
    Describe(&desc, columns[i]);
    ok = frame::AddVariable(h, &desc, columns[i].Buffer, columns[i].Length) == 0;
  }
  // FinishDefinition runs only if every variable was added. On failure the data set is closed here
  // through the local handle, because the caller's handle is still null and CloseOutput or
  // DiscardOutput would skip it.
  if (!ok || frame::FinishDefinition(h) != 0) {
    frame::CloseDataSet(h);
    return kIoError;
  }
  *handle = h;
  return kOk;
}

// A failure is recorded in the context instead of being returned. The flag is shared by all
// outputs and is not cleared here, so callers can test it after the append.
void AppendOutputRow(Context* ctx, tov_output* handle, tov_write_block* writer) {
  if (frame::AppendRowAndNotify(handle, writer) != 0) ctx->IoFailed = true;
}

// The handle is cleared even when closing fails, so a later CloseOutputs does not close it a
// second time. A null handle counts as success.
Status CloseOutput(tov_output** handle) {
  if (*handle == nullptr) return kOk;
  const int s = frame::CloseDataSet(*handle);
  *handle = nullptr;
  return s == 0 ? kOk : kIoError;
}

void DiscardOutput(tov_output** handle) {
  if (*handle == nullptr) return;
  frame::DiscardDataSet(*handle);
  *handle = nullptr;
}

// Both goals fill the same CurveCost field; only the name and label of the second column differ.
// Without a curve request nothing is defined, and WriteCurveRow then relies on the handle being
// null to do nothing.
Status DefineCurve(Context* ctx) {
  if (ctx->Set.Curve == nullptr) return kOk;
  OutputSet* o = ctx->Outputs;
  const bool min = ctx->Set.Goal == Objective::Min;
  const Column columns[2] = {
      {"SYS_READYRATE", "System ReadyRate", TOV_NUMERIC, 8, &o->CurveRr},
      min ? Column{"SYS_INVCOST", "Total Cost", TOV_NUMERIC, 8, &o->CurveCost}
          : Column{"SYS_PURCHASECOST", "System purchase cost", TOV_NUMERIC, 8, &o->CurveCost},
  };
  return DefineOutput(ctx->Set.Curve, columns, 2, &o->Curve, &o->CurveWriter);
}

void WriteCurveRow(Context* ctx, double ready_rate, double cost) {
  OutputSet* o = ctx->Outputs;
  if (o->Curve == nullptr) return;
  o->CurveRr = ready_rate;
  o->CurveCost = cost;
  AppendOutputRow(ctx, o->Curve, &o->CurveWriter);
}

// Closes its data set itself after the last row. On an error part way through it returns with the
// handle still open, leaving CloseOutputs to discard it.
Status WriteOut(Context* ctx) {
  OutputSet* o = ctx->Outputs;
  ItemCollection* items = ctx->Collection;
  if (ctx->Set.Out == nullptr) return kOk;
  char* sku = SkuBuffer(ctx);
  if (sku == nullptr) return kOutOfMemory;
  // Exactly ten characters and no terminator, matching the length of 10 declared for the _STATUS_
  // column. It is set once, as every row carries the same text.
  std::memcpy(o->Status, "SUCCESSFUL", 10);
  const bool max = ctx->Set.Goal == Objective::Max;
  const Column all[7] = {
      {"SKULOC", "SkuLoc", TOV_CHARACTER, items->SkuLength, sku},
      {"ORDERUPTOLEVEL", "Order-Up-To Level", TOV_NUMERIC, 8, &o->Level},
      {"READYRATE", "Ready Rate", TOV_NUMERIC, 8, &o->ReadyRate},
      {"BACKORDERRATIO", "Backorder Ratio", TOV_NUMERIC, 8, &o->BackorderRatio},
      {"FILLRATE", "Fill Rate", TOV_NUMERIC, 8, &o->FillRate},
      {"PURCHASECOST", "Purchase Cost", TOV_NUMERIC, 8, &o->PurchaseCost},
      {"_STATUS_", "Status of the procedure", TOV_CHARACTER, 10, o->Status},
  };
  Column columns[7];
  int count = 0;
  // Maximizing keeps all seven columns. Otherwise indexes 0, 1, 2 and 6 remain, giving four:
  // SKULOC, ORDERUPTOLEVEL, READYRATE and _STATUS_.
  for (int i = 0; i < 7; ++i)
    if (max || i < 3 || i == 6) columns[count++] = all[i];
  TOV_TRY(DefineOutput(ctx->Set.Out, columns, count, &o->Out, &o->OutWriter));
  for (int64_t k = 0; k < items->Count; ++k) {
    const Item& it = items->Items[k];
    CopySku(ctx, k);
    o->Level = it.S;
    o->ReadyRate = it.Rr;
    o->BackorderRatio = it.Br;
    o->FillRate = it.Fr;
    // Level times unit cost: a level of 12 at 2.5 each gives 30. The field is filled for every
    // goal, even when its column was left out.
    o->PurchaseCost = it.S * it.UnitCost;
    AppendOutputRow(ctx, o->Out, &o->OutWriter);
    if (ctx->IoFailed) return kIoError;
  }
  return CloseOutput(&o->Out);
}

// INDOUT= is written before SYSOUT= and each is finished only when both
// were written whole, so that a failure of either leaves neither: the one row
// of SYSOUT= is the data set least likely to fail when it is finished last.
Status WriteEvalOutputs(Context* ctx) {
  // The row fields are the ones WriteOut uses, under other column names: Level feeds ORDERQTY and
  // PurchaseCost feeds BUDGET. ctx->System must already hold the totals, since they are only
  // copied here.
  OutputSet* o = ctx->Outputs;
  ItemCollection* items = ctx->Collection;
  const SystemValues& sys = ctx->System;
  char* sku = SkuBuffer(ctx);
  if (sku == nullptr) return kOutOfMemory;
  const Column item[8] = {
      {"SKULOC", "SKU ID", TOV_CHARACTER, items->SkuLength, sku},
      {"ORDERQTY", "Order Quantity", TOV_NUMERIC, 8, &o->Level},
      {"RR", "Ready Rate", TOV_NUMERIC, 8, &o->ReadyRate},
      {"D_TYPE", "Fitting ID", TOV_NUMERIC, 8, &o->DType},
      {"TOTAL_COST", "Total Cost", TOV_NUMERIC, 8, &o->TotalCost},
      {"BUDGET", "Purchase Budget", TOV_NUMERIC, 8, &o->PurchaseCost},
      {"BR", "Backorder Ratio", TOV_NUMERIC, 8, &o->BackorderRatio},
      {"FR", "Fill Rate", TOV_NUMERIC, 8, &o->FillRate},
  };
  TOV_TRY(DefineOutput(ctx->Set.IndOut, item, 8, &o->IndOut, &o->IndOutWriter));
  for (int64_t k = 0; k < items->Count; ++k) {
    const Item& it = items->Items[k];
    CopySku(ctx, k);
    o->Level = it.S;
    o->ReadyRate = it.Rr;
    o->DType = it.Type;
    o->TotalCost = it.InvCost;
    o->PurchaseCost = it.S * it.UnitCost;
    o->BackorderRatio = it.Br;
    o->FillRate = it.Fr;
    AppendOutputRow(ctx, o->IndOut, &o->IndOutWriter);
    // Returning here leaves INDOUT= open and SYSOUT= not yet defined.
    if (ctx->IoFailed) return kIoError;
  }

  const Column system[5] = {
      {"SYS_RR", "SYSTEM READY RATE", TOV_NUMERIC, 8, &o->SysRr},
      {"SYS_BUDGET", "SYSTEM BUDGET", TOV_NUMERIC, 8, &o->SysBudget},
      {"SYS_COST", "SYSTEM COST", TOV_NUMERIC, 8, &o->SysCost},
      {"SYS_BR", "SYSTEM BACKORDERRATIO", TOV_NUMERIC, 8, &o->SysBr},
      {"SYS_FR", "SYSTEM FILLRATE", TOV_NUMERIC, 8, &o->SysFr},
  };
  TOV_TRY(DefineOutput(ctx->Set.SysOut, system, 5, &o->SysOut, &o->SysOutWriter));
  o->SysRr = sys.ReadyRate;
  o->SysBudget = sys.PurchaseCost;
  o->SysCost = sys.InvCost;
  o->SysBr = sys.BackorderRatio;
  o->SysFr = sys.FillRate;
  AppendOutputRow(ctx, o->SysOut, &o->SysOutWriter);
  if (ctx->IoFailed) return kIoError;
  // Finished in this order while both are whole; the caller discards what
  // is left open after a failure.
  TOV_TRY(CloseOutput(&o->IndOut));
  // Reached only after INDOUT= has closed without error.
  return CloseOutput(&o->SysOut);
}

// Takes the run's status so far and returns the status to carry on with.
Status FinishCurve(Context* ctx, Status s) {
  OutputSet* o = ctx->Outputs;
  // Memory that ran out mid-path leaves a path cut short. A curve whose own
  // rows failed is not published by the host; after another data set's
  // failure the curve is whole and kept.
  if (s == kOutOfMemory) {
    DiscardOutput(&o->Curve);
    return s;
  }
  const Status closed = CloseOutput(&o->Curve);
  // An earlier failure wins over the result of closing: if s is already kIoError, it is returned
  // even when the curve closed well.
  return s == kOk ? closed : s;
}

// Final sweep over the four handles. Those already closed are null and pass through as no-ops.
// After a failed run the rest are discarded and kOk is returned, so the caller must keep s itself.
Status CloseOutputs(Context* ctx, Status s) {
  OutputSet* o = ctx->Outputs;
  tov_output** all[4] = {&o->Out, &o->Curve, &o->SysOut, &o->IndOut};
  Status kept = kOk;
  for (tov_output** h : all) {
    if (s == kOk)
      frame::KeepLastFailure(kept, CloseOutput(h));
    else
      DiscardOutput(h);
  }
  return kept;
}

// The buffer must hold at least 32 bytes: up to 31 for the text and one for the terminator, which
// to_chars does not write.
void FormatValue(double x, char* buffer) {
  if (frame::IsMissing(x)) {
    std::memcpy(buffer, ".", 2);
    return;
  }
  // Whole numbers in plain digits, as the data sets write them; anything
  // else in the shortest form that reads back to the same double.
  const bool whole = std::fabs(x) < 1e16 && std::trunc(x) == x;
  const auto r = whole ? std::to_chars(buffer, buffer + 31, x, std::chars_format::fixed)
                       : std::to_chars(buffer, buffer + 31, x);
  *r.ptr = '\0';
}

// Sets all six host variables on every call, so no value from an earlier run remains beside a new
// status.
void PublishStatus(Status s, const SystemValues* values) {
  char status[32] = "STATUS=";
  // The bound leaves room for the seven characters of the prefix and the terminator: 32 - 8 = 24
  // characters of the status word at most.
  std::strncat(status, StatusWord(s), sizeof status - 8);
  frame::SetHostVariable("GANTOR", status);
  const double missing = frame::Missing();
  // With no system values, each of the five numbers is published as a single dot.
  const SystemValues none{missing, missing, missing, missing, missing};
  const SystemValues& v = values != nullptr ? *values : none;
  char text[32];
  FormatValue(v.ReadyRate, text);
  frame::SetHostVariable("SYS_SL", text);
  FormatValue(v.InvCost, text);
  frame::SetHostVariable("SYS_INVCOST", text);
  FormatValue(v.BackorderRatio, text);
  frame::SetHostVariable("SYS_BR", text);
  FormatValue(v.FillRate, text);
  frame::SetHostVariable("SYS_FR", text);
  FormatValue(v.PurchaseCost, text);
  frame::SetHostVariable("SYS_PURCHASECOST", text);
}

}  // namespace tov::gantor
