// frame.h - the module side of the procedure frame, shared by every procedure
// module.
//
// What it offers:
//   - the module globals (host object, module data, pool factory), written
//     only by mcn_main;
//   - the image-information record and the module record the host reads to
//     find a module's procedure entry (each module defines its own module
//     record with TOV_DEFINE_MODULE);
//   - the host service layer: one forwarding function per host operation,
//     which marks the operation's service table as used and calls the
//     table's entry with its arguments unchanged, returning the host's result
//     unchanged;
//   - memory pools, and the status vocabulary of every procedure (status.h);
//   - step start: parse holder, parser preparation, DEBUG handling, the
//     grammar record and the parse of the step's statements.
//
// Failure reporting: functions return a Status (0 success; status.h). The
// end-step operation never returns to the module: code after a call to
// EndStep is unreachable.
#ifndef TOV_FRAME_FRAME_H
#define TOV_FRAME_FRAME_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/tov_abi.h"
#include "frame/status.h"

namespace tov::frame {

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// The host's missing numeric value.
inline double Missing() {
  double d;
  const uint64_t bits = TOV_MISSING_BITS;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
// True for any value whose exponent bits are all ones (missing, NaN, +-inf).
inline bool IsMissing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// ---------------------------------------------------------------------------
// Module globals and records
// ---------------------------------------------------------------------------

struct ModuleGlobals {
  tov_host* Host = nullptr;
  void* ModuleData = nullptr;
  tov_pool_factory* PoolFactory = nullptr;
};
extern ModuleGlobals g_Module;

// Eight blank-padded characters, written from an 8-character literal.
struct Name8 {
  char Text[8];
  constexpr Name8(const char (&s)[9]) : Text{s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]} {}
};

// Module record: static data read by the host. Offsets are fixed.
struct ModuleRecord {
  int16_t Zero0;                                         // 0: 0
  int16_t MinusOne;                                      // 2: -1
  int32_t Size1;                                         // 4: 1024
  int32_t Size2;                                         // 8: 1024
  Name8 Name;                                            // 12: module name, blank-padded
  int32_t Zero20;                                        // 20
  tov_proc_entry_fn Entry;                               // 24: the procedure entry
  int32_t Three;                                         // 32: 3
  int32_t Code36;                                        // 36: 9683
  int32_t ModuleCode;                                    // 40: differs per module
  int32_t Fifteen;                                       // 44: 15
  int (*ReturnsOne1)();                                  // 48
  int64_t (*ModuleService)(void*, void*, void*, void*);  // 56: forwards to table 1 entry 2
  int (*ReturnsOne2)();                                  // 64
  int32_t Three72;                                       // 72: 3
};

// Image-information record: static data returned by mcn_main.
struct ImageInformation {
  char Marker[24];                // 0: "TOV_Image_Information="
  uint32_t Magic;                 // 24: 0xB0BDEBED
  int32_t Eight;                  // 28: 8
  char Release[6];                // 32: "d.dd"
  char BuildId[20];               // 38
  char BuildDate[12];             // 58: "Mon dd yyyy"
  char Zero70[18];                // 70
  const void* const* ModuleList;  // 88: points at offset 112
  const char* Notice;             // 96
  char ListVersion[8];            // 104: "001"
  const void* Modules[2];         // 112: the module record, then null
};

// Defined by each module (see TOV_DEFINE_MODULE).
extern const ModuleRecord kModuleRecord;
const ImageInformation* GetImageInformation();

int ReturnsOne();
int64_t ForwardModuleService(void* a, void* b, void* c, void* d);

// Defines the module record of a module: its 8-character blank-padded name,
// its module code and its procedure entry.
#define TOV_DEFINE_MODULE(name8, code, entry)                \
  namespace tov::frame {                                     \
  extern const ModuleRecord kModuleRecord;                   \
  const ModuleRecord kModuleRecord = {0,                     \
                                      -1,                    \
                                      1024,                  \
                                      1024,                  \
                                      name8,                 \
                                      0,                     \
                                      entry,                 \
                                      3,                     \
                                      9683,                  \
                                      code,                  \
                                      15,                    \
                                      &ReturnsOne,           \
                                      &ForwardModuleService, \
                                      &ReturnsOne,           \
                                      3};                    \
  }

// ---------------------------------------------------------------------------
// Host service layer
// ---------------------------------------------------------------------------

// Marks table t as used and returns entry e of it as the function type Fn.
template <typename Fn>
inline Fn HostEntry(int t, int e) {
  g_Module.Host->usage[t] = 1;
  return reinterpret_cast<Fn>(g_Module.Host->tables[t][e]);
}

// Entry e of table t, or null when the host does not offer it (the
// optional operations below); the table is marked used only when it does.
template <typename Fn>
inline Fn OptionalHostEntry(int t, int e) {
  const tov_fn* table = g_Module.Host->tables[t];
  if (table == nullptr || table[e] == nullptr) return nullptr;
  g_Module.Host->usage[t] = 1;
  return reinterpret_cast<Fn>(table[e]);
}

[[noreturn]] void EndStep(int code);
void LogMessage(int set, int number, int argc = 0, const tov_msg_arg* args = nullptr);
int64_t FormatMessage(char* buffer, int64_t capacity, int set, int number, int argc,
                      const tov_msg_arg* args);
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
int SetHostVariable(const char* name, const char* value);
double CurrentTime();
const char* ReadSetting(const char* name, int64_t* length);
int BindCallback(void* function, void** handle, tov_env* env, void* module_data);
void* GrammarHandle(void* grammar);
int Parse(void* grammar, tov_parse_holder* holder, int trace);
void UpperCase(char* text, int64_t length);
int ReportIoStatus(void* block, int status, int severity);
int VariableAttributes(tov_dataset* ds, int number, const tov_var_attr** attr);
int VariableCount(tov_dataset* ds);
int VariableInfo(tov_dataset* ds, int number, const char** name, int* type, int* length);
int PrepareRead(tov_dataset* ds);
int64_t ObservationCount(tov_dataset* ds);
int RowCount(tov_dataset* ds, int64_t* count);
int FindVariable(tov_dataset* ds, const char* name, int length, int* number);
void EndLookups(tov_dataset* ds);
int OpenReader(tov_dataset* ds, int count, tov_reader** reader);
int BindBuffer(tov_reader* reader, int number, void* buffer, int length);
int StartReading(tov_reader* reader);
int UnpackRow(tov_reader* reader);
void CloseReader(tov_reader* reader);
tov_output* CreateOutput(tov_dsspec* spec, int count, tov_output** handle);
void InitDescriptor(tov_var_desc* desc);
int AddVariable(tov_output* handle, const tov_var_desc* desc, void* buffer, int length);
int FinishDefinition(tov_output* handle);
int AppendRow(tov_output* handle);

// Sequential reading of an input data set through a reader whose buffers
// are bound (OpenReader, BindBuffer, StartReading):
//   StartSequentialRead(&block, ds);
//   while ((s = ReadNextRow(&block, reader)) == kOk) { ...the buffers hold a row... }
// StartSequentialRead clears the host's read block and points it at ds.
// ReadNextRow reads the next row into the bound buffers and returns 0,
// kEndOfData after the last row, or the non-zero status of a failed read
// (passed to the host's I/O status report, severity 1) or unpack.
void StartSequentialRead(tov_read_block* block, tov_dataset* ds);
int ReadNextRow(tov_read_block* block, tov_reader* reader);
// ReadNextRow without the unpack: the buffers are untouched until
// UnpackVariable or UnpackRow is called for the row.
int ReadNextRowOnly(tov_read_block* block);
// Unpacks only variable number of the row just read (the whole row when the
// host does not offer that).
int UnpackVariable(tov_reader* reader, int number);
// Moves the reader past the run of equal values of variable number that
// holds the row just read (203/86), so that the next read returns the first
// row of the following run: 0 when moved; non-zero (nothing moved, also
// when the host does not offer it) to read on row by row.
int SkipRun(tov_reader* reader, int number);
// Appends the bound buffers as a row and tells the writer block's
// specification a row was written; a failure of either goes to the host's
// I/O status report (severity 4). Returns 0, or non-zero when the row may not
// have been written.
int AppendRowAndNotify(tov_output* handle, tov_write_block* writer);
int CloseDataSet(tov_output* handle);
// Closes an output without publishing it: the data set keeps its previous
// version. For a step that failed after writing part of an output.
int DiscardDataSet(tov_output* handle);

// Optional host operations (abi/tov_abi.h: 30/40, 30/42, 203/80 to 203/86). A
// module works without them; each says what it returns when the host does
// not offer the operation.

// Progress of a long step (nothing happens without the operation).
void ReportProgress(const char* unit, int64_t done, int64_t total);
// Work inside a long computation (30/42), called from its loops at most a
// fraction of a second apart: level 0 the phase of the network's work
// ("node simulations"), level 1 a step inside it ("replications"); phase is
// static text; total 0 when unknown. Cheap enough for a loop over
// replications or nodes. When the program is asked to stop (Ctrl-C,
// SIGTERM) the step ends inside the call, as for EndStep: the call does not
// return, and everything the step took from the pools is released by the
// host. Nothing happens without the operation.
void ReportWork(int level, const char* phase, int64_t done, int64_t total);
// The same without a new phase: only lets the step be stopped here.
inline void CheckStop() {
  ReportWork(0, nullptr, 0, 0);
}
// Where the row last read from ds stands ("line 12 of data/nodes.csv") into
// buffer, NUL-terminated; returns its length (0: unknown or not offered).
int64_t RowPlace(tov_dataset* ds, char* buffer, int64_t capacity);
// Text as a number by the host's rules: kIsNumber (value set), kIsMissing,
// kNotNumber, or kNotOffered.
enum NumberReading : int { kIsNumber = 0, kIsMissing = 1, kNotNumber = 2, kNotOffered = -1 };
NumberReading ReadNumber(const char* text, int64_t length, double* value);
// A number as the host writes it into buffer, NUL-terminated; returns its
// length (0 for missing; -1 when not offered or the buffer is too small).
int64_t WriteNumber(double value, char* buffer, int64_t capacity);
// Whether the rows of ds with equal values of variable number stand
// together (result filled): 0 when checked, non-zero when the host could not
// check (it said why) or does not offer the check.
int CheckGrouping(tov_dataset* ds, int number, tov_group_check* result);

// Network share (30/46, 30/47, 203/84; see abi/tov_abi.h). Without the
// operations every network is computed here, limited messages are logged
// when item < limit and no variable is marked.
//
// False when this process will not compute the network whose rows are read
// next: it may read only what finds the network's end (UnpackVariable).
bool NetworkReads();
// True when this process computes the network whose rows were just read
// (share->counters: the step's running totals, counters[0] its sequence).
bool NetworkBegins(tov_network_share* share);
// The network is finished; share->counters: the running totals, which the
// host may have added to (the module takes them as its totals).
void NetworkEnds(tov_network_share* share);
// Logs the message when item < limit.
void LogLimitedMessage(int set, int number, int argc, const tov_msg_arg* args, int64_t item,
                       int64_t limit);
// Variable number (from 1) of handle holds numbers of the step's sequence.
void MarkSequenceVariable(tov_output* handle, int number);

// Message arguments.
inline tov_msg_arg TextArg(const char* text, int length = -1) {
  tov_msg_arg a{};
  a.kind = TOV_ARG_TEXT;
  a.text = text;
  a.text_length = length;
  return a;
}
inline tov_msg_arg NumberArg(double value) {
  tov_msg_arg a{};
  a.kind = TOV_ARG_NUMBER;
  a.number = value;
  return a;
}
inline tov_msg_arg IntArg(int64_t value) {
  tov_msg_arg a{};
  a.kind = TOV_ARG_INT;
  a.integer = value;
  return a;
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// A named pool from the pool factory, or null.
tov_pool* CreatePool(const char* name);
// A zero-filled block from pool, or null.
inline void* PoolAlloc(tov_pool* pool, std::size_t size) {
  return pool->ops->allocate(pool, size, TOV_ALLOC_POOL_ZERO);
}
template <typename T>
inline T* PoolNew(tov_pool* pool, std::size_t count = 1) {
  return static_cast<T*>(PoolAlloc(pool, sizeof(T) * count));
}
// Releases a pool whole: 0 or the host's failure code.
inline int ReleasePool(tov_pool* pool) {
  return pool->ops->release(pool);
}
// The host's general allocator.
inline void* GeneralAlloc(std::size_t size, uint32_t flags) {
  return g_Module.Host->allocator->ops->allocate(g_Module.Host->allocator, size, flags);
}
inline void GeneralFree(void* block) {
  g_Module.Host->allocator->ops->free(g_Module.Host->allocator, block, 0, 4);
}
// The environment object's allocator.
inline void* EnvironmentAlloc(std::size_t size) {
  tov_allocator* a = &g_Module.Host->environment->allocator;
  return a->ops->allocate(a, size, TOV_ALLOC_ENV);
}
inline void EnvironmentFree(void* block) {
  tov_allocator* a = &g_Module.Host->environment->allocator;
  a->ops->free(a, block, 0, 4);
}

// ---------------------------------------------------------------------------
// Step start
// ---------------------------------------------------------------------------

// What a module's generated grammar gives the step start.
struct GrammarSource {
  const uint8_t* Template;    // TOV_GRAMMAR_RECORD_SIZE bytes
  const void* const* Tables;  // the fifteen tables, in pointer order
};

// Allocates the grammar record from the general allocator (flags 0x2004),
// copies the template and fills the fifteen table pointers; null when the
// allocation fails.
void* BuildGrammarRecord(const GrammarSource& source);

// Result of the step start.
struct StepStart {
  tov_parse_holder* Holder;  // the parse holder (general allocator)
  void* Grammar;             // the grammar record (general allocator)
  bool SyntaxTrace;
  bool SemanticsTrace;
};

// The first half of the step start: allocates the parse holder, prepares the
// host parser and reads DEBUG. Returns 0, or 1016 when the holder cannot be
// allocated (the step must then end with that code).
Status BeginStep(StepStart& start);
// The second half: builds the grammar record (unless the caller already has),
// binds the callbacks, and parses. Returns 0 with start.Holder->statement the
// parsed statement, or the code the step must end with: 1016 (the grammar
// record cannot be allocated), 1012 (a callback cannot be bound; message 54
// of set 129 has been logged) or 3000 (parse errors or no statement).
Status ParseStatements(StepStart& start, const GrammarSource& source);
// Gives the parse holder and grammar record back to the general allocator.
void FinishStep(StepStart& start);

// Flag bit i of a statement node.
inline bool FlagSet(const tov_stmt* stmt, int bit) {
  return (stmt->flags[bit / 8] & (0x80 >> (bit % 8))) != 0;
}
// Option slot s of an option record.
inline const tov_option_slot* Slot(const tov_option_slot* options, int s) {
  return options + s;
}

}  // namespace tov::frame

#endif
