// messages.h - data messages of the VELT procedure and its MESSAGE= data set.
//
// A data message says what is wrong (a numbered message of set 748) and
// where (a header message naming the data set, network, SKU location, period
// or arc). It goes to the log, header first, while the step's message count
// is below MAXMESSAGES=, and, when MESSAGE= is given, always to a row of the
// message data set with the place as key fields and the specific message's
// text. Reporting returns 1008 for the caller to pass on.
#ifndef TOV_VELT_INPUT_MESSAGES_H
#define TOV_VELT_INPUT_MESSAGES_H

#include "velt/velt.h"

namespace tov::velt {

inline constexpr int kMessageSet = num::kMessageSet;
// A search that reached its step limit logs note kNotConverged and goes on
// with the best it has.
inline constexpr int32_t kStepLimit = num::kSearchStepLimit;
inline constexpr int kNotConverged = num::kNotConverged;
inline constexpr int kTextLength = 256;

// Messages logged by name (the others are numbered where they are logged).
inline constexpr int kNotActedOn = 306;           // note: %1 is obsolete, accepted and not acted on
inline constexpr int kNoLostSales = 308;          // note: LOSTSALES, demand is backordered
inline constexpr int kOptimizationOption = 309;   // note: the OPTIMIZATION option's run mode
inline constexpr int kEvaluationOption = 310;     // note: the EVALUATION option's run mode
inline constexpr int kOutOfMemoryMessage = 1012;  // error: an allocation failed

struct MessageRecord {
  double MsgSk;
  int32_t DatasetLength;    // 16
  int32_t NetworkIdLength;  // 256
  int32_t KeyLength;        // 256: SkuLoc, Predecessor, Successor
  int32_t MessageLength;    // 256
  char Dataset[16 + 1];
  char NetworkId[kTextLength + 1];
  char SkuLoc[kTextLength + 1];
  char Predecessor[kTextLength + 1];
  char Successor[kTextLength + 1];
  double Period;
  double MessageNo;
  char Message[kTextLength + 1];
};

// Where a message points, and the header message that says so.
enum class Context {
  DataSet,      // 301: Dataset
  Network,      // 302: Dataset, NetworkID
  SkuLocation,  // 303: Dataset, NetworkID, SkuLoc
  Period,       // 304: Dataset, NetworkID, SkuLoc, Period
  Arc,          // 305: Dataset, NetworkID, Predecessor, Successor
};

// The key values of a message; unused keys may stay null or missing.
struct MessageKeys {
  const char* Dataset;  // "NODEDATA", "ARCDATA", "DEMANDDATA", "INVENTORYDATA"
  const char* SkuLoc;
  const char* Predecessor;
  const char* Successor;
  double Period;
};

// The identifier of the network being processed, for the NetworkID key; set
// by the network code while a network is open (null text: none).
struct NetworkKey {
  const char* Text;
  int32_t Length;
};
NetworkKey CurrentNetworkKey(const StepContext* ctx);

// The message record with its text buffers, from the step pool; null when the
// allocation fails.
MessageRecord* CreateMessageRecord(StepContext* ctx);

// Creates the MESSAGE= data set with its nine variables bound to the message
// record; returns the output handle (null when the host could not create it).
tov_output* CreateMessageDataSet(StepContext* ctx, MessageRecord* rec);

// Reports a data message: header and message in the log within the message
// limit, a row in MESSAGE= always. Returns 1008.
Status ReportDataMessage(StepContext* ctx, Context where, const MessageKeys& keys, int number,
                         int argc = 0, const tov_msg_arg* args = nullptr);

// Reports message 1012 (no header, no limit, not counted) and its row.
void ReportOutOfMemory(StepContext* ctx);
// The same for another message of memory that ran short (1042: the memory
// budget), with its arguments.
void ReportOutOfMemory(StepContext* ctx, int number, int argc, const tov_msg_arg* args);

// Message 1026 (network identifiers of the inputs disagree): reported without
// header and with every key empty; counted like any data message.
Status ReportUnkeyedMessage(StepContext* ctx, int number, int argc, const tov_msg_arg* args);

// Logs message 748/number (a note or warning that is not a data message).
void LogNote(int number, int argc = 0, const tov_msg_arg* args = nullptr);

// Logs hint note 748/number (320 to 329: how to mend what the data message
// just reported) when that data message reached the log, i.e. was within
// MAXMESSAGES=. Hints go to the log only.
void LogHint(const StepContext* ctx, int number, int argc = 0, const tov_msg_arg* args = nullptr);
// The same, once per step: false (nothing logged) when the hint was given
// before in the step or the message was not logged.
bool LogHintOnce(StepContext* ctx, int number, int argc = 0, const tov_msg_arg* args = nullptr);

}  // namespace tov::velt

#endif
