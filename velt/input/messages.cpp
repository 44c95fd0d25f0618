/*
 * Sends the step's messages to the log and, when there is an output handle, to rows of the
 * MESSAGE= data set. The reports share one record, ctx->Message, whose fields are bound as the
 * data set's variables, so a report fills the fields and WriteRow appends whatever they hold. The
 * record must therefore exist before the data set is created and before a data message is
 * reported. ctx->MessageCount ties the parts together: it numbers the rows, is compared with the
 * log limit, and tells a hint which message it follows.
 */
#include "velt/input/messages.h"

#include <cstring>

#include "velt/model.h"

namespace tov::velt {

namespace {

// cap leaves out the terminator, so dst needs cap + 1 bytes. A 20 character text with cap 16 keeps
// 16 characters and puts the terminator at index 16, the last byte of Dataset.
void SetText(char* dst, const char* src, std::size_t cap) {
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  std::size_t n = std::strlen(src);
  if (n > cap) n = cap;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The record is reused from message to message, so without this a row would carry keys of an
// earlier one. MsgSk and MessageNo are left alone and are up to the caller.
void ClearRecord(MessageRecord* r) {
  r->Dataset[0] = '\0';
  r->NetworkId[0] = '\0';
  r->SkuLoc[0] = '\0';
  r->Predecessor[0] = '\0';
  r->Successor[0] = '\0';
  r->Period = frame::Missing();
  std::memset(r->Message, ' ', kTextLength);
  r->Message[kTextLength] = '\0';
}

// Formats the specific message into Message, appends the row and notifies the
// writer block; the text goes back to blanks afterwards.
void WriteRow(StepContext* ctx, int number, int argc, const tov_msg_arg* args) {
  MessageRecord* r = ctx->Message;
  // Callers have logged the message by now, so without a data set nothing is lost by leaving.
  if (ctx->MessageHandle == nullptr) return;
  const int64_t n = frame::FormatMessage(r->Message, kTextLength, kMessageSet, number, argc, args);
  // Blanks overwrite whatever follows the formatted text: 40 characters are followed by 216
  // blanks. A negative result or one that fills the field needs no padding.
  if (n >= 0 && n < kTextLength) std::memset(r->Message + n, ' ', kTextLength - n);
  frame::AppendRowAndNotify(ctx->MessageHandle, &ctx->MessageWriter);
  std::memset(r->Message, ' ', kTextLength);
}

}  // namespace

NetworkKey CurrentNetworkKey(const StepContext* ctx) {
  // A null text, not a zero length, is what ReportDataMessage takes as having no network to name.
  if (ctx->Net == nullptr || ctx->Net->Id == nullptr) return {nullptr, 0};
  return {ctx->Net->Id, ctx->Net->IdLength};
}

MessageRecord* CreateMessageRecord(StepContext* ctx) {
  auto* r = frame::PoolNew<MessageRecord>(ctx->Pool);
  if (r == nullptr) return nullptr;
  // These lengths leave out the terminator, for which each text array has one byte more.
  r->DatasetLength = 16;
  r->NetworkIdLength = kTextLength;
  r->KeyLength = kTextLength;
  r->MessageLength = kTextLength;
  ClearRecord(r);
  r->MessageNo = 0;
  return r;
}

tov_output* CreateMessageDataSet(StepContext* ctx, MessageRecord* r) {
  struct Column {
    const char* Name;
    const char* Label;
    int32_t Type;
    int32_t Length;
    void* Buffer;
  };
  // The buffers are addresses inside the record, so the record has to stay in place for as long as
  // rows are appended through the handle.
  const Column columns[9] = {
      {"Msg_SK", "Message Key", TOV_NUMERIC, 8, &r->MsgSk},
      {"Dataset", "Dataset", TOV_CHARACTER, 16, r->Dataset},
      {"NetworkID", "Network ID", TOV_CHARACTER, kTextLength, r->NetworkId},
      {"SkuLoc", "SKU Location", TOV_CHARACTER, kTextLength, r->SkuLoc},
      {"Predecessor", "Predecessor", TOV_CHARACTER, kTextLength, r->Predecessor},
      {"Successor", "Successor", TOV_CHARACTER, kTextLength, r->Successor},
      {"Period", "Period", TOV_NUMERIC, 8, &r->Period},
      {"MessageNo", "Message Number", TOV_NUMERIC, 8, &r->MessageNo},
      {"Message", "Message", TOV_CHARACTER, kTextLength, r->Message},
  };
  tov_output* handle = nullptr;
  frame::CreateOutput(ctx->MessageSpec, 9, &handle);
  if (handle == nullptr) return nullptr;
  tov_var_desc desc;
  frame::InitDescriptor(&desc);
  for (const Column& c : columns) {
    desc.name = c.Name;
    desc.name_length = static_cast<int32_t>(std::strlen(c.Name));
    desc.label = c.Label;
    desc.label_length = static_cast<int32_t>(std::strlen(c.Label));
    desc.type = c.Type;
    desc.length = c.Length;
    frame::AddVariable(handle, &desc, c.Buffer, c.Length);
  }
  // Msg_SK numbers the step's messages: networks computed in other
  // processes are renumbered by the host (see frame.h, network share).
  frame::MarkSequenceVariable(handle, 1);
  // The output already exists at this point, so it is closed here; the caller gets null and has no
  // handle to clean up.
  if (frame::FinishDefinition(handle) != 0) {
    frame::CloseDataSet(handle);
    return nullptr;
  }
  return handle;
}

Status ReportDataMessage(StepContext* ctx, Context where, const MessageKeys& keys, int number,
                         int argc, const tov_msg_arg* args) {
  // The record is used without a null check: it must have been created before the first data
  // message.
  MessageRecord* r = ctx->Message;
  ClearRecord(r);
  SetText(r->Dataset, keys.Dataset, 16);
  const NetworkKey net = CurrentNetworkKey(ctx);
  if (where != Context::DataSet && net.Text != nullptr) {
    // The identifier is copied by its length and cut to the field: a length of 300 copies 256
    // bytes and ends the text at index 256.
    const std::size_t n = net.Length < kTextLength ? static_cast<std::size_t>(net.Length)
                                                   : static_cast<std::size_t>(kTextLength);
    std::memcpy(r->NetworkId, net.Text, n);
    r->NetworkId[n] = '\0';
  }
  if (where == Context::SkuLocation || where == Context::Period)
    SetText(r->SkuLoc, keys.SkuLoc, kTextLength);
  if (where == Context::Period) r->Period = keys.Period;
  if (where == Context::Arc) {
    SetText(r->Predecessor, keys.Predecessor, kTextLength);
    SetText(r->Successor, keys.Successor, kTextLength);
  }
  r->MessageNo = number;

  {
    // Four arguments are enough: the longest headers, for a period and for an arc, use exactly
    // four.
    tov_msg_arg h[4];
    int hn = 0;
    h[hn++] = frame::TextArg(r->Dataset);
    int header = 301;
    switch (where) {
      case Context::DataSet:
        break;
      case Context::Network:
        header = 302;
        h[hn++] = frame::TextArg(r->NetworkId);
        break;
      case Context::SkuLocation:
        header = 303;
        h[hn++] = frame::TextArg(r->NetworkId);
        h[hn++] = frame::TextArg(r->SkuLoc);
        break;
      case Context::Period:
        header = 304;
        h[hn++] = frame::TextArg(r->NetworkId);
        h[hn++] = frame::TextArg(r->SkuLoc);
        h[hn++] = frame::NumberArg(r->Period);
        break;
      case Context::Arc:
        header = 305;
        h[hn++] = frame::TextArg(r->NetworkId);
        h[hn++] = frame::TextArg(r->Predecessor);
        h[hn++] = frame::TextArg(r->Successor);
        break;
    }
    // The host logs both while the count is below MAXMESSAGES=.
    const auto item = static_cast<int64_t>(ctx->MessageCount);
    // Header and message get the same count, taken before it is raised, so they are logged or
    // withheld together. With a limit of 10 the tenth message passes 9 and the eleventh passes 10.
    frame::LogLimitedMessage(kMessageSet, header, hn, h, item, ctx->MessageLimit);
    frame::LogLimitedMessage(kMessageSet, number, argc, args, item, ctx->MessageLimit);
  }
  // Raised even when the log was skipped, so that row keys run on without gaps: the first counted
  // message gets key 1.
  ctx->MessageCount += 1;
  r->MsgSk = ctx->MessageCount;
  WriteRow(ctx, number, argc, args);
  return frame::kDataError;
}

Status ReportUnkeyedMessage(StepContext* ctx, int number, int argc, const tov_msg_arg* args) {
  MessageRecord* r = ctx->Message;
  ClearRecord(r);
  r->MessageNo = number;
  frame::LogLimitedMessage(kMessageSet, number, argc, args, static_cast<int64_t>(ctx->MessageCount),
                           ctx->MessageLimit);
  ctx->MessageCount += 1;
  r->MsgSk = ctx->MessageCount;
  WriteRow(ctx, number, argc, args);
  return frame::kDataError;
}

void ReportOutOfMemory(StepContext* ctx) {
  ReportOutOfMemory(ctx, kOutOfMemoryMessage, 0, nullptr);
}

void ReportOutOfMemory(StepContext* ctx, int number, int argc, const tov_msg_arg* args) {
  MessageRecord* r = ctx->Message;
  frame::LogMessage(kMessageSet, number, argc, args);
  // The record itself may be what could not be allocated; then the log line is all there is.
  if (r == nullptr) return;
  ClearRecord(r);
  r->MessageNo = number;
  WriteRow(ctx, number, argc, args);
}

void LogNote(int number, int argc, const tov_msg_arg* args) {
  frame::LogMessage(kMessageSet, number, argc, args);
}

void LogHint(const StepContext* ctx, int number, int argc, const tov_msg_arg* args) {
  // The count already holds the message the hint follows: the hint goes to
  // the log when that message did (the host decides, by its place in the
  // step's sequence, also when another process computes the network).
  frame::LogLimitedMessage(kMessageSet, number, argc, args,
                           static_cast<int64_t>(ctx->MessageCount) - 1, ctx->MessageLimit);
}

bool LogHintOnce(StepContext* ctx, int number, int argc, const tov_msg_arg* args) {
  // Each hint number has its own bit: 320 gives bit 0, 324 gives bit 4 and 351 gives bit 31. Other
  // numbers give 0 and are refused below.
  const uint32_t bit = number >= 320 && number < 352 ? 1u << (number - 320) : 0u;
  // The message before the hint was logged with MessageCount - 1, so it was withheld once the
  // count exceeds the limit: with a limit of 10, a count of 10 still allows the hint and 11 does
  // not.
  if (bit == 0 || (ctx->HintsGiven & bit) != 0 || ctx->MessageCount > ctx->MessageLimit)
    return false;
  ctx->HintsGiven |= bit;
  // Once per process; the host shows a hint that repeats word for word
  // once per step (several processes may each give it once).
  LogHint(ctx, number, argc, args);
  return true;
}

}  // namespace tov::velt
