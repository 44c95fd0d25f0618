// Counted and uncounted messages of GANTOR and its MESSAGE= data set.
#include <cmath>
#include <cstring>

#include "gantor/gantor.h"

namespace tov::gantor {

namespace {

// Scans back from the end, so blanks inside the text stay: "AB  " with length 4 gives 2, and an
// all-blank text gives 0.
int32_t TrimmedLength(const char* text, int32_t length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length;
}

// MAXMESSAGES=: missing or beyond the 32-bit range means no limit.
int32_t MessageLimit(double v) {
  // The negated test also catches NaN, which would fail both plain comparisons and reach the
  // truncation.
  if (!(v < kIntLimit)) return 2147483647;
  // Count is at least 1 when it is compared, so a limit of 0 keeps every counted message out of
  // the log.
  if (v <= 0) return 0;
  return num::TruncateInt32(v);
}

void LogWithItem(int number, const char* sku, int32_t length, int argc, const tov_msg_arg* args) {
  // The precision bounds the read, so sku needs no terminating NUL.
  if (sku != nullptr) frame::LogLine("SKULOC=%.*s", TrimmedLength(sku, length), sku);
  frame::LogMessage(kMessageSet, number, argc, args);
}

// One MESSAGE= row: the item's SkuLoc (blank for none) and the formatted
// text, both blank-padded to 256 bytes.
void WriteMessageRow(Context* ctx, int number, const char* sku, int32_t length, int argc,
                     const tov_msg_arg* args) {
  MessageRecord* m = ctx->Messages;
  if (m->Handle == nullptr) return;
  // CreateMessages bound these fields as the columns, so filling them sets the values of the row
  // appended below.
  m->MsgNo = number;
  std::memset(m->SkuLoc, ' ', kTextLength);
  if (sku != nullptr) {
    const int32_t n = TrimmedLength(sku, length);
    std::memcpy(m->SkuLoc, sku, static_cast<std::size_t>(n < kTextLength ? n : kTextLength));
  }
  std::memset(m->Text, ' ', kTextLength);
  const int64_t n = frame::FormatMessage(m->Text, kTextLength, kMessageSet, number, argc, args);
  // A failed or overlong format leaves no partial text; the row still goes out with its number and
  // SkuLoc.
  if (n < 0 || n > kTextLength) std::memset(m->Text, ' ', kTextLength);
  AppendOutputRow(ctx, m->Handle, &m->Writer);
}

}  // namespace

// Must succeed before any counted report, since ReportCounted uses ctx->Messages unchecked. The
// record is needed even without MESSAGE=, because it holds Count.
Status CreateMessages(Context* ctx) {
  ctx->Messages = static_cast<MessageRecord*>(EnvNew(ctx, sizeof(MessageRecord)));
  if (ctx->Messages == nullptr) return kOutOfMemory;
  const tov_option_slot& limit = ctx->Options[slot::kMaxMessages];
  ctx->Set.MaxMessages = limit.given ? MessageLimit(limit.value.number) : 2147483647;
  const tov_option_slot& spec = ctx->Options[slot::kMessage];
  ctx->Set.MessageSpec = spec.given ? static_cast<tov_dsspec*>(spec.value.dataset) : nullptr;
  if (ctx->Set.MessageSpec == nullptr) return kOk;

  MessageRecord* m = ctx->Messages;
  const Column columns[3] = {
      {"Msg_No", "Message ID", TOV_NUMERIC, 8, &m->MsgNo},
      {"SKULOC", "SKU ID", TOV_CHARACTER, kTextLength, m->SkuLoc},
      {"MSG", "Message", TOV_CHARACTER, kTextLength, m->Text},
  };
  return DefineOutput(ctx->Set.MessageSpec, columns, 3, &m->Handle, &m->Writer);
}

// Count keeps rising past the limit, which silences only the log: with MaxMessages 2 the third
// message is not logged but still gets its row.
void ReportCounted(Context* ctx, int number, const char* sku, int32_t length, int argc,
                   const tov_msg_arg* args) {
  MessageRecord* m = ctx->Messages;
  m->Count += 1;
  if (m->Count <= ctx->Set.MaxMessages) LogWithItem(number, sku, length, argc, args);
  WriteMessageRow(ctx, number, sku, length, argc, args);
}

// Neither raises Count nor writes a row, and MAXMESSAGES= cannot suppress it.
void ReportUncounted(Context* ctx, int number, const char* sku, int32_t length, int argc,
                     const tov_msg_arg* args) {
  LogWithItem(number, sku, length, argc, args);
}

// Adds message 3020 without raising Count. With after_counted set, Count still includes the
// message just reported, so the same test logs the note exactly when that message was logged.
void ReportItemDetail(Context* ctx, bool after_counted, int64_t observation, const char* sku,
                      int32_t length, const char* detail) {
  char skutext[kTextLength + 1];
  const int32_t n = sku != nullptr ? TrimmedLength(sku, length) : 0;
  const int32_t kept = n < kTextLength ? n : kTextLength;
  if (kept > 0) std::memcpy(skutext, sku, static_cast<std::size_t>(kept));
  // TextArg receives no length, hence the terminated copy and the extra byte in skutext.
  skutext[kept] = '\0';
  const tov_msg_arg a[3] = {frame::IntArg(observation), frame::TextArg(skutext),
                            frame::TextArg(detail)};
  if (!after_counted || ctx->Messages->Count <= ctx->Set.MaxMessages)
    frame::LogMessage(kMessageSet, 3020, 3, a);
  WriteMessageRow(ctx, 3020, sku, length, 3, a);
}

Status CloseMessages(Context* ctx) {
  if (ctx->Messages == nullptr) return kOk;
  return CloseOutput(&ctx->Messages->Handle);
}

}  // namespace tov::gantor
