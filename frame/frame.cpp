// Module entry, image-information record and host service layer.
#include "frame/frame.h"

#include <cstdarg>

namespace tov::frame {

// Connects the module with its host in both directions. mcn_main stores the host pointers here and
// hands back the image record; after that the wrappers reach host services by table and entry
// number. Entries fetched through OptionalHostEntry may be absent, and each of those wrappers then
// has its own fallback. UpperCase and CreatePool read this object directly, so mcn_main has to run
// before them.
ModuleGlobals g_Module;

int ReturnsOne() {
  return 1;
}

int64_t ForwardModuleService(void* a, void* b, void* c, void* d) {
  return HostEntry<tov_module_service_fn>(TOV_T_MODULE, 2)(a, b, c, d);
}

namespace {

const char kNotice[] =
    "Inventory planning procedures for the tov host runtime. "
    "Built for host release 1.00.";

// The record points into itself (offset 88 holds the address of offset 112),
// so it is defined as one constant object whose initializer takes the
// address of its own member.
extern const ImageInformation kImage;
// The extern declaration above makes the name known before its own initializer uses it. The module
// list ends with a null pointer.
const ImageInformation kImage = {
    "TOV_Image_Information=",
    0xB0BDEBEDu,
    8,
    "1.00",
    "TOV 1.00 M0 B001",
    "Dec 15 2026",
    {},
    &kImage.Modules[0],
    kNotice,
    "001",
    {&kModuleRecord, nullptr},
};

// These offsets pin the layout of the record handed to the host: Release takes bytes 32 to 37, so
// BuildId starts at 38. Inserting or resizing a field stops the build here instead of shifting
// what follows unnoticed.
static_assert(offsetof(ImageInformation, Magic) == 24);
static_assert(offsetof(ImageInformation, Eight) == 28);
static_assert(offsetof(ImageInformation, Release) == 32);
static_assert(offsetof(ImageInformation, BuildId) == 38);
static_assert(offsetof(ImageInformation, BuildDate) == 58);
static_assert(offsetof(ImageInformation, Zero70) == 70);
static_assert(offsetof(ImageInformation, ModuleList) == 88);
static_assert(offsetof(ImageInformation, Notice) == 96);
static_assert(offsetof(ImageInformation, ListVersion) == 104);
static_assert(offsetof(ImageInformation, Modules) == 112);
static_assert(sizeof(ImageInformation) == 128);

static_assert(offsetof(ModuleRecord, MinusOne) == 2);
static_assert(offsetof(ModuleRecord, Size1) == 4);
static_assert(offsetof(ModuleRecord, Size2) == 8);
static_assert(offsetof(ModuleRecord, Name) == 12);
static_assert(offsetof(ModuleRecord, Zero20) == 20);
static_assert(offsetof(ModuleRecord, Entry) == 24);
static_assert(offsetof(ModuleRecord, Three) == 32);
static_assert(offsetof(ModuleRecord, Code36) == 36);
static_assert(offsetof(ModuleRecord, ModuleCode) == 40);
static_assert(offsetof(ModuleRecord, Fifteen) == 44);
static_assert(offsetof(ModuleRecord, ReturnsOne1) == 48);
static_assert(offsetof(ModuleRecord, ModuleService) == 56);
static_assert(offsetof(ModuleRecord, ReturnsOne2) == 64);
static_assert(offsetof(ModuleRecord, Three72) == 72);

// Blocks exchanged with the host must keep these sizes, so a changed member fails at compile time.
static_assert(sizeof(tov_option_slot) == 24);
static_assert(sizeof(tov_parse_holder) == 320);
static_assert(sizeof(tov_read_block) == 80);
static_assert(sizeof(tov_write_block) == 80);

}  // namespace

const ImageInformation* GetImageInformation() {
  return &kImage;
}

// ---------------------------------------------------------------------------
// Host service layer: table T entry E, arguments and result unchanged.
// ---------------------------------------------------------------------------

void EndStep(int code) {
  HostEntry<tov_end_step_fn>(TOV_T_SESSION, 4)(code, 0);
  // The host never returns here; should it ever, nothing is safe to run.
  __builtin_trap();
}

void LogMessage(int set, int number, int argc, const tov_msg_arg* args) {
  HostEntry<tov_log_message_fn>(TOV_T_SESSION, 70)(set, number, argc, args);
}

int64_t FormatMessage(char* buffer, int64_t capacity, int set, int number, int argc,
                      const tov_msg_arg* args) {
  return HostEntry<tov_format_message_fn>(TOV_T_SESSION, 74)(buffer, capacity, set, number, argc,
                                                             args);
}

void LogLine(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The host receives the va_list itself, so format and arguments must agree just as for printf;
  // va_end may only follow once the call is back.
  HostEntry<tov_log_line_fn>(TOV_T_SESSION, 30)(format, ap);
  va_end(ap);
}

int SetHostVariable(const char* name, const char* value) {
  return HostEntry<tov_set_variable_fn>(TOV_T_SESSION, 38)(name, value);
}

double CurrentTime() {
  return HostEntry<tov_time_fn>(TOV_T_SESSION, 39)();
}

const char* ReadSetting(const char* name, int64_t* length) {
  return HostEntry<tov_read_setting_fn>(TOV_T_SESSION, 41)(name, length);
}

int BindCallback(void* function, void** handle, tov_env* env, void* module_data) {
  return HostEntry<tov_bind_callback_fn>(TOV_T_SYSTEM, 76)(function, handle, env, module_data);
}

void* GrammarHandle(void* grammar) {
  return HostEntry<tov_grammar_handle_fn>(TOV_T_PARSER, 137)(grammar);
}

int Parse(void* grammar, tov_parse_holder* holder, int trace) {
  return HostEntry<tov_parse_fn>(TOV_T_PARSER, 249)(grammar, holder, trace, 0, 0, 0);
}

void UpperCase(char* text, int64_t length) {
  // Text is passed as both source and destination, so the conversion is in place, using the case
  // table the host supplies.
  HostEntry<tov_upcase_fn>(TOV_T_SYSTEM, 331)(text, length, text, g_Module.Host->upcase);
}

int ReportIoStatus(void* block, int status, int severity) {
  return HostEntry<tov_report_io_fn>(TOV_T_IOSTAT, 39)(block, status, severity);
}

int VariableAttributes(tov_dataset* ds, int number, const tov_var_attr** attr) {
  return HostEntry<tov_var_attr_fn>(TOV_T_IOSTAT, 42)(ds, number, attr);
}

int VariableCount(tov_dataset* ds) {
  return HostEntry<tov_var_count_fn>(TOV_T_DATA, 11)(ds);
}

int VariableInfo(tov_dataset* ds, int number, const char** name, int* type, int* length) {
  return HostEntry<tov_var_info_fn>(TOV_T_DATA, 16)(ds, number, name, type, length);
}

int PrepareRead(tov_dataset* ds) {
  return HostEntry<tov_prepare_read_fn>(TOV_T_DATA, 18)(ds);
}

int64_t ObservationCount(tov_dataset* ds) {
  return HostEntry<tov_nobs_fn>(TOV_T_DATA, 59)(ds);
}

int RowCount(tov_dataset* ds, int64_t* count) {
  return HostEntry<tov_row_count_fn>(TOV_T_DATA, 50)(ds, 24, count);
}

int FindVariable(tov_dataset* ds, const char* name, int length, int* number) {
  return HostEntry<tov_find_var_fn>(TOV_T_DATA, 60)(ds, name, length, number, 0);
}

void EndLookups(tov_dataset* ds) {
  HostEntry<tov_end_lookups_fn>(TOV_T_DATA, 72)(ds);
}

int OpenReader(tov_dataset* ds, int count, tov_reader** reader) {
  return HostEntry<tov_open_reader_fn>(TOV_T_DATA, 63)(ds, count, reader);
}

int BindBuffer(tov_reader* reader, int number, void* buffer, int length) {
  return HostEntry<tov_bind_fn>(TOV_T_DATA, 61)(reader, number, 0, buffer, length, 8, 0, 0);
}

int StartReading(tov_reader* reader) {
  return HostEntry<tov_start_read_fn>(TOV_T_DATA, 62)(reader);
}

int UnpackRow(tov_reader* reader) {
  return HostEntry<tov_unpack_fn>(TOV_T_DATA, 27)(reader, 0);
}

void CloseReader(tov_reader* reader) {
  HostEntry<tov_close_reader_fn>(TOV_T_DATA, 23)(reader);
}

tov_output* CreateOutput(tov_dsspec* spec, int count, tov_output** handle) {
  return HostEntry<tov_create_output_fn>(TOV_T_DATA, 71)(spec, count, 0, handle);
}

void InitDescriptor(tov_var_desc* desc) {
  HostEntry<tov_init_desc_fn>(TOV_T_DATA, 66)(desc);
}

int AddVariable(tov_output* handle, const tov_var_desc* desc, void* buffer, int length) {
  return HostEntry<tov_add_var_fn>(TOV_T_DATA, 69)(handle, desc, 0, buffer, length, 0, 0);
}

int FinishDefinition(tov_output* handle) {
  return HostEntry<tov_finish_def_fn>(TOV_T_DATA, 70)(handle);
}

int AppendRow(tov_output* handle) {
  return HostEntry<tov_append_fn>(TOV_T_DATA, 28)(handle, 0);
}

// Must come before the first read on the block: ReadNextRowOnly finds the data set through the
// handle stored here. Clearing first leaves no stale values in the remaining fields.
void StartSequentialRead(tov_read_block* block, tov_dataset* ds) {
  std::memset(block, 0, sizeof *block);
  block->handle = ds;
  block->operation = 1;
}

// Advances one row without unpacking it into the bound buffers. The read goes through the data
// set's own operations rather than a host table. Any nonzero result is handed back, and the end of
// the data is one of them.
int ReadNextRowOnly(tov_read_block* block) {
  auto* ds = static_cast<tov_dataset*>(block->handle);
  block->operation = 11;
  block->report = 1;
  int s = ds->ops->read(ds, block);
  // The report passes the end of the data through unlogged.
  if (s != 0 || ds->report_flag != 0) s = ReportIoStatus(block, s, 1);
  return s;
}

// Unpacks only after a successful read; at the end of the data or on an error the reader is not
// touched.
int ReadNextRow(tov_read_block* block, tov_reader* reader) {
  const int s = ReadNextRowOnly(block);
  if (s != 0) return s;
  return UnpackRow(reader);
}

// Without the single-variable entry the whole row is unpacked, which costs more but covers the
// requested variable too.
int UnpackVariable(tov_reader* reader, int number) {
  if (auto f = OptionalHostEntry<tov_unpack_var_fn>(TOV_T_DATA, 85)) return f(reader, number);
  return UnpackRow(reader);
}

// Returns 1 without touching the reader when the host lacks the entry.
int SkipRun(tov_reader* reader, int number) {
  if (auto f = OptionalHostEntry<tov_skip_run_fn>(TOV_T_DATA, 86)) return f(reader, number);
  return 1;
}

// Notifies the data set's owner through row_written whether or not the append succeeded. A failed
// append takes precedence in the result: append 3 and notify 5 return 3, append 0 and notify 5
// return 5. The status of the report itself is not passed on.
int AppendRowAndNotify(tov_output* handle, tov_write_block* writer) {
  const int appended = AppendRow(handle);
  auto* spec = static_cast<tov_dsspec*>(writer->spec);
  const int s = spec->ops->row_written(spec, writer);
  if (s != 0 || spec->report_flag != 0) ReportIoStatus(writer, s, 4);
  return appended != 0 ? appended : s;
}

int CloseDataSet(tov_output* handle) {
  return HostEntry<tov_close_fn>(TOV_T_DATA, 25)(handle);
}

int DiscardDataSet(tov_output* handle) {
  return HostEntry<tov_discard_fn>(TOV_T_DATA, 26)(handle);
}

// Purely informative, so a host without the entry is simply not told.
void ReportProgress(const char* unit, int64_t done, int64_t total) {
  if (auto f = OptionalHostEntry<tov_progress_fn>(TOV_T_SESSION, 40)) f(unit, done, total);
}

// A nonzero answer ends the step, so the call may not return; callers cannot rely on code after it
// to release anything.
void ReportWork(int level, const char* phase, int64_t done, int64_t total) {
  auto f = OptionalHostEntry<tov_work_fn>(TOV_T_SESSION, 42);
  // A host that does not end the step itself says so by its result.
  if (f != nullptr && f(level, phase, done, total) != 0) EndStep(1);
}

// Returns the length of the text, or 0 when there is none. With any positive capacity the buffer
// is a terminated string on return, even if the host lacks the entry.
int64_t RowPlace(tov_dataset* ds, char* buffer, int64_t capacity) {
  if (capacity <= 0) return 0;
  buffer[0] = '\0';
  auto f = OptionalHostEntry<tov_row_place_fn>(TOV_T_DATA, 80);
  if (f == nullptr) return 0;
  // One byte is held back for the terminator: a capacity of 16 allows 15 characters. A length
  // outside that range is treated as no text.
  int64_t n = f(ds, buffer, capacity - 1);
  if (n < 0 || n > capacity - 1) n = 0;
  buffer[n] = '\0';
  return n;
}

// kNotOffered is kept apart from kNotNumber so that a caller can tell a host without the service
// from text that was rejected. In the first case value is not written.
NumberReading ReadNumber(const char* text, int64_t length, double* value) {
  auto f = OptionalHostEntry<tov_text_number_fn>(TOV_T_DATA, 81);
  if (f == nullptr) return kNotOffered;
  switch (f(text, length, value)) {
    case 0:
      return kIsNumber;
    case 1:
      return kIsMissing;
    default:
      return kNotNumber;
  }
}

// Returns the length written, 0 for a missing value, or -1 when no text could be made. Since an
// empty answer from the host also becomes -1, 0 stands for a missing value alone.
int64_t WriteNumber(double value, char* buffer, int64_t capacity) {
  if (capacity <= 0) return -1;
  buffer[0] = '\0';
  // Tested before the entry is looked up, so missing values give the same result on a host without
  // the service.
  if (IsMissing(value)) return 0;
  auto f = OptionalHostEntry<tov_number_text_fn>(TOV_T_DATA, 82);
  if (f == nullptr) return -1;
  const int64_t n = f(value, buffer, capacity - 1);
  if (n <= 0 || n > capacity - 1) {
    buffer[0] = '\0';
    return -1;
  }
  buffer[n] = '\0';
  return n;
}

// -1 means the host does not offer the check, and result is then left as the caller set it.
int CheckGrouping(tov_dataset* ds, int number, tov_group_check* result) {
  auto f = OptionalHostEntry<tov_group_check_fn>(TOV_T_DATA, 83);
  if (f == nullptr) return -1;
  return f(ds, number, result);
}

// Answers true when the host has no such entry. The share is local because the entry requires one;
// its contents are dropped.
bool NetworkReads() {
  auto f = OptionalHostEntry<tov_network_share_fn>(TOV_T_SESSION, 46);
  if (f == nullptr) return true;
  tov_network_share share{};
  return f(TOV_NETWORK_READS, &share) != 0;
}

// Without the entry this reports true and leaves share unchanged, and NetworkEnds does nothing, so
// callers can use the pair the same way on either host.
bool NetworkBegins(tov_network_share* share) {
  auto f = OptionalHostEntry<tov_network_share_fn>(TOV_T_SESSION, 46);
  return f == nullptr || f(TOV_NETWORK_BEGINS, share) != 0;
}

void NetworkEnds(tov_network_share* share) {
  if (auto f = OptionalHostEntry<tov_network_share_fn>(TOV_T_SESSION, 46))
    f(TOV_NETWORK_ENDS, share);
}

// Without the host's own limiter, item is compared as a zero-based index: a limit of 5 logs items
// 0 to 4 and drops the rest.
void LogLimitedMessage(int set, int number, int argc, const tov_msg_arg* args, int64_t item,
                       int64_t limit) {
  if (auto f = OptionalHostEntry<tov_log_limited_fn>(TOV_T_SESSION, 47))
    f(set, number, argc, args, item, limit);
  else if (item < limit)
    LogMessage(set, number, argc, args);
}

// Has no result, so a caller cannot learn whether the host took the mark.
void MarkSequenceVariable(tov_output* handle, int number) {
  if (auto f = OptionalHostEntry<tov_sequence_var_fn>(TOV_T_DATA, 84)) f(handle, number);
}

tov_pool* CreatePool(const char* name) {
  static const uint64_t kZeroWords[3] = {0, 0, 0};
  tov_pool_factory* f = g_Module.PoolFactory;
  // The factory pointer was copied from the host by mcn_main, so no pool can be made before the
  // module has been entered.
  return f->ops->create(f, kZeroWords, 0, name);
}

}  // namespace tov::frame

// The one exported symbol of a module.
extern "C" __attribute__((visibility("default"))) void* mcn_main(tov_host* host,
                                                                 void* module_data) {
  // The globals are filled before the record is returned, so they are in place when the host calls
  // back through it.
  tov::frame::g_Module.Host = host;
  tov::frame::g_Module.ModuleData = module_data;
  tov::frame::g_Module.PoolFactory = host->pool_factory;
  // The cast only fits the untyped return value; the record is a const object and must not be
  // written through this pointer.
  return const_cast<tov::frame::ImageInformation*>(tov::frame::GetImageInformation());
}
