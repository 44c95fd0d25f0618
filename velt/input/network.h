// network.h - reading the inputs network by network, and linking the
// network model.
//
// The four inputs hold their networks one after another, in the same order.
// The driver starts a network (its pool and record), reads the rows of the
// network from every input into the step's row lists, allocates the tables
// that the row checks fill, and the preparation sequence links the model:
// arcs and demand rows to SKU-locations, the supply tree, echelon levels and
// groups. Rows read ahead for the next network stay in the row lists when
// the network is released.
//
// Statuses: 0; 1008 when the data are in error (messages reported); 1016
// when a pool allocation failed (message 1012 reported).
#ifndef TOV_VELT_INPUT_NETWORK_H
#define TOV_VELT_INPUT_NETWORK_H

#include "velt/model.h"

namespace tov::velt {

// Variable binding and row reading (binding.cpp).

// The four inputs, in the order they are read.
enum InputKind : int { kNodeInput = 0, kArcInput = 1, kDemandInput = 2, kInventoryInput = 3 };

// Looks up the variables of the run mode's roles and reports missing
// required data sets (1003) and variables (1037); 0, 1008 or 3000.
Status CheckRequiredInputs(StepContext* ctx);
// The number of rows of every input read (stored in the variable maps);
// each empty one is reported with message 1002. 0 or 1008.
Status CheckInputRows(StepContext* ctx);
// Checks that the rows of each network stand together in every input read
// (a network whose rows come back after another network's is message 1040,
// with the place of its second run) and counts the networks of NODEDATA=
// for the progress line. 0 or 1008. Without the host's grouping check it
// checks nothing and returns 0.
Status CheckNetworkGrouping(StepContext* ctx);
// Row buffers, readers and the first element of each row list; 0 or 1016.
Status PrepareInputs(StepContext* ctx);
// Reads the next row of an input into its row buffer: 0, or non-zero at the
// end of the data or on a read failure (reported by the host).
Status ReadRow(InputBlock* input);
// ReadRow on input `which` (InputKind), then the values of roles bound to a
// variable of the other type are converted into the row buffer's fields.
Status ReadInputRow(StepContext* ctx, int which);

// Roles bound to a variable of the other type. The host hands such a value
// over in the variable's own type into the row's Raw block, and the row
// reading converts it: the text of a numeric role is read by the host's
// number rules (missing when blank or "."; a text that is no number leaves
// the field missing, sets its bit in the row's Unreadable mask and keeps the
// row's place for the row check's message), and the number of a character
// role becomes the text the host writes for it (empty when missing).
struct Bridge {
  int32_t RowOffset;  // the role's field in the row
  int32_t RawOffset;  // where the variable's value lands in the Raw block
  int32_t Length;     // bytes the host writes there: the text length, or 8
  int32_t RoleType;   // TOV_NUMERIC or TOV_CHARACTER
  const char* Name;   // the variable's name in its data set
};
inline constexpr int kMaxBridges = 20;            // more than any input has roles
inline constexpr int32_t kNumberTextLength = 32;  // a character role fed numbers
inline constexpr int32_t kPlaceLength = 160;      // "line 12 of data/nodes.csv"
struct TypeBridges {
  int32_t Count;
  Bridge Items[kMaxBridges];
  int32_t PlaceOffset;  // after the values: the row's place
  int32_t RawSize;      // bytes of a Raw block
};

// A value of a row of input `which` that did not read as a number.
struct UnreadableValue {
  const char* Name;   // the variable's name
  const char* Text;   // the value as read, NUL-terminated, trailing blanks removed
  const char* Place;  // where the row stands
};
// Describes the unreadable field at byte 8 * field of row; false when that
// field holds no such value.
bool DescribeUnreadable(const StepContext* ctx, int which, void* row, int field,
                        UnreadableValue* out);
// A new row record shaped like the input's row buffer; null when memory is
// exhausted.
void* NewRowRecord(StepContext* ctx, int which);
// Copies a row's numbers and texts into a row record of the same input.
void CopyRow(StepContext* ctx, int which, void* dst, const void* src);
// Closes the readers of the inputs that were opened.
void CloseInputs(StepContext* ctx);
// True when the role's variable was found (the row check of an optional role
// runs only then).
inline bool Present(int32_t variable_number) {
  return variable_number != 0;
}

// Networks (network.cpp).

// Creates the pool "network", the network record and its NetworkStream
// (seed 1013904); null after message 1012 when that fails.
Network* StartNetwork(StepContext* ctx);
// Reads the rows of the next network from every input. 0 (NodeCount 0 at the
// end of the data), 1008 (blank or disagreeing identifiers: the loop ends) or
// 1016.
Status ReadNetwork(StepContext* ctx);
// The tables the row checks fill: compact form in run modes 1 and 2, full
// form otherwise; 0 or 1016.
Status AllocateTables(StepContext* ctx);
// Releases the network's random generators and its pool; the row lists stay.
Status ReleaseNetwork(StepContext* ctx);
// Sets the cursors of the four row lists back to their heads.
void RewindRowLists(StepContext* ctx);

// The row record at index i of the current network's rows of a list (the
// rows of the network are the first Count elements from the head).
RowLink* FirstRow(RowList& list);

// Looks up a SKU-location name in the sorted node table from index first:
// the node index, kExternal for "EXTERNAL", kNotFound when absent. The name
// is upper-cased in place first.
int32_t LookupSkuLoc(const Network* net, char* name, int32_t first);

// Linking steps of the preparation (arcs and demand rows sorted first).
Status CheckDuplicateArcs(StepContext* ctx);
Status LinkArcs(StepContext* ctx);
// The echelon groups and node order from the levels LinkArcs computed
// (the longest path from each SKU-location down to a demand-facing one).
Status ComputeEchelons(StepContext* ctx);
// Builds the echelon groups and the node order from the nodes' levels.
Status GroupEchelons(StepContext* ctx);
Status LinkDemandRows(StepContext* ctx);

// Upper-cases a text in place with the host's translation.
void UpperCaseText(char* text, int64_t length);
// Removes leading and trailing blanks in place; returns the new length.
int32_t TrimText(char* text);

}  // namespace tov::velt

#endif
