// Step start: parse holder, parser preparation, DEBUG, grammar record, parse.
#include <cstring>

#include "frame/frame.h"

namespace tov::frame {

namespace {

// BeginStep has to run first: it resets the StepStart that ParseStatements and FinishStep then
// work on, and the trace flags it sets there decide the trace level of the parse. The parse holder
// is reachable both from StepStart and from the host's slot, so the two are set and cleared
// together. ParseStatements leaves its allocations in StepStart when it fails, and FinishStep
// releases whatever is there. The constants below are byte offsets into the grammar record, except
// the last, a buffer size.
constexpr int kGrammarCallback1 = 136;
constexpr int kGrammarCallback2 = 144;
constexpr int kGrammarHandle = 248;
// Fifteen 8-byte pointers from here fill bytes 8 to 127, below the first callback word at 136.
constexpr int kGrammarTables = 8;
constexpr std::size_t kDebugLocal = 200;

// The two host callbacks a grammar record is bound to, reached through the
// module so that the host sees the module's own data with them.
int64_t ParserCallback1(void* a, void* b, void* c, void* d) {
  return HostEntry<tov_parser_callback_fn>(TOV_T_PARSER, 121)(a, b, c, d);
}
int64_t ParserCallback2(void* a, void* b, void* c, void* d) {
  return HostEntry<tov_parser_callback_fn>(TOV_T_PARSER, 236)(a, b, c, d);
}

// Returns a reference, so assigning to the result writes into the record itself.
void*& Word(void* record, int offset) {
  return *reinterpret_cast<void**>(static_cast<uint8_t*>(record) + offset);
}

bool Contains(const char* text, std::size_t n, const char* what) {
  const std::size_t w = std::strlen(what);
  // Written as i + w <= n because n - w would wrap around when the text is shorter than the word.
  for (std::size_t i = 0; i + w <= n; ++i)
    if (std::memcmp(text + i, what, w) == 0) return true;
  return false;
}

// Reads DEBUG and sets the trace flags: the value is copied, translated to
// upper case and searched for "SYN" and "SEM" anywhere.
void ReadDebug(StepStart& start) {
  int64_t length = 0;
  const char* value = ReadSetting("DEBUG", &length);
  if (value == nullptr || length <= 0) return;
  bool blank = true;
  for (int64_t i = 0; i < length && blank; ++i) blank = value[i] == ' ';
  if (blank) return;

  char local[kDebugLocal];
  char* copy = local;
  const std::size_t n = static_cast<std::size_t>(length);
  // The copy gets no terminator, so 200 characters still fit in the local buffer and 201 go to the
  // allocator.
  if (n > kDebugLocal) {
    copy = static_cast<char*>(GeneralAlloc(n, TOV_ALLOC_HOLDER));
    if (copy == nullptr) return;  // no trace rather than no step
  }
  std::memcpy(copy, value, n);
  // HostEntry does not test for a missing table or entry, so both are tested here before the call.
  if (g_Module.Host->tables[TOV_T_SYSTEM] != nullptr &&
      g_Module.Host->tables[TOV_T_SYSTEM][331] != nullptr) {
    UpperCase(copy, length);
  } else {
    const uint8_t* table = g_Module.Host->upcase;
    for (std::size_t i = 0; i < n; ++i)
      copy[i] = static_cast<char>(table[static_cast<uint8_t>(copy[i])]);
  }
  // A plain substring search: "NOSYN" also turns the syntax trace on, and "SYNSEM" sets both
  // flags.
  start.SyntaxTrace = Contains(copy, n, "SYN");
  start.SemanticsTrace = Contains(copy, n, "SEM");
  if (copy != local) GeneralFree(copy);
}

}  // namespace

Status BeginStep(StepStart& start) {
  // This also clears Grammar, so a caller with its own grammar record must store it after this
  // call.
  start = StepStart{};
  auto* holder =
      static_cast<tov_parse_holder*>(GeneralAlloc(sizeof(tov_parse_holder), TOV_ALLOC_HOLDER));
  if (holder == nullptr) return kOutOfMemory;
  std::memset(holder, 0, sizeof *holder);
  start.Holder = holder;
  *g_Module.Host->parse_holder_slot = holder;

  tov_env* env = g_Module.Host->environment;
  HostEntry<tov_parser_env_init_fn>(TOV_T_SESSION, 132)(env);
  HostEntry<tov_parser_area_fn>(TOV_T_SESSION, 118)(env, holder->host_area);
  holder->host_words[0] = HostEntry<tov_parser_word_fn>(TOV_T_SESSION, 119)(0);
  holder->host_words[1] = HostEntry<tov_parser_word_fn>(TOV_T_SESSION, 116)(0);
  holder->host_words[2] = HostEntry<tov_parser_word_fn>(TOV_T_SESSION, 117)(0);
  HostEntry<tov_parser_mode_fn>(TOV_T_SESSION, 108)(0, -2);

  ReadDebug(start);
  holder->syntax_trace = start.SyntaxTrace ? 1 : 0;
  holder->semantics_trace = start.SemanticsTrace ? 1 : 0;
  return kOk;
}

void* BuildGrammarRecord(const GrammarSource& source) {
  void* record = GeneralAlloc(TOV_GRAMMAR_RECORD_SIZE, TOV_ALLOC_GRAMMAR);
  if (record == nullptr) return nullptr;
  // The template must go in first, since copying it later would overwrite the table pointers.
  std::memcpy(record, source.Template, TOV_GRAMMAR_RECORD_SIZE);
  auto* tables = reinterpret_cast<const void**>(static_cast<uint8_t*>(record) + kGrammarTables);
  for (int i = 0; i < 15; ++i) tables[i] = source.Tables[i];
  return record;
}

Status ParseStatements(StepStart& start, const GrammarSource& source) {
  if (start.Grammar == nullptr) start.Grammar = BuildGrammarRecord(source);
  void* grammar = start.Grammar;
  if (grammar == nullptr) return kOutOfMemory;

  void* const callbacks[2] = {reinterpret_cast<void*>(&ParserCallback1),
                              reinterpret_cast<void*>(&ParserCallback2)};
  const int words[2] = {kGrammarCallback1, kGrammarCallback2};
  for (int i = 0; i < 2; ++i) {
    void*& word = Word(grammar, words[i]);
    // A word already filled is kept, so a record that has been through here is not bound twice.
    if (word != nullptr) continue;
    if (BindCallback(callbacks[i], &word, g_Module.Host->environment, g_Module.ModuleData) != 0) {
      LogMessage(129, 54);
      return 1012;
    }
  }
  void*& handle = Word(grammar, kGrammarHandle);
  if (handle == nullptr) handle = GrammarHandle(grammar);

  // Syntax alone gives 2, semantics alone 1, both 3.
  const int trace = (start.SyntaxTrace ? 2 : 0) + (start.SemanticsTrace ? 1 : 0);
  Parse(grammar, start.Holder, trace);
  if (start.Holder->error_count != 0 || start.Holder->statement == nullptr) return kStepError;
  return kOk;
}

void FinishStep(StepStart& start) {
  if (start.Grammar != nullptr) GeneralFree(start.Grammar);
  // The host's slot is cleared before the holder is freed, so it never points at released memory.
  if (start.Holder != nullptr) {
    *g_Module.Host->parse_holder_slot = nullptr;
    GeneralFree(start.Holder);
  }
  start.Grammar = nullptr;
  start.Holder = nullptr;
}

}  // namespace tov::frame
