// fake_sink.h - a ParseSink over fake data sets with named variables, for
// the parser tests.
#ifndef TOV_TESTS_PARSER_FAKE_SINK_H
#define TOV_TESTS_PARSER_FAKE_SINK_H

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gantor_grammar.h"
#include "host/parser/parser.h"
#include "tools/lalrgen/grammar_format.h"
#include "velt_grammar.h"

namespace tov::testing {

// The cast is needed because toupper is undefined for negative char values.
inline std::string Up(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct FakeVar {
  std::string name;
  int type;  // TOV_NUMERIC or TOV_CHARACTER
};

// Deriving from the plain struct lets the parser hold a tov_dataset pointer that FindVariable
// casts back to reach vars.
struct FakeInput : tov_dataset {
  std::string display;
  std::vector<FakeVar> vars;
};

struct FakeSpec : tov_dsspec {
  tov::host::DataSetName name;
};

// Owns everything it hands out. The vectors store unique_ptr, so pointers given to the parser stay
// valid while the vectors grow and until the sink is destroyed.
class FakeSink : public tov::host::ParseSink {
 public:
  // Data sets known to OpenInput, by "LIBREF.MEMBER" (upper case).
  void AddDataSet(const std::string& key, std::vector<FakeVar> vars) {
    tables_[Up(key)] = std::move(vars);
  }

  tov_dataset* OpenInput(const tov::host::DataSetName& name, std::string& error) override {
    // A quoted name is looked up by its path, any other by both parts: work and nodes give
    // WORK.NODES. Case is ignored either way.
    std::string key = Up(name.quoted ? name.path : name.libref + "." + name.member);
    auto it = tables_.find(key);
    if (it == tables_.end()) {
      error = "data set " + key + " does not exist";
      return nullptr;
    }
    auto in = std::make_unique<FakeInput>();
    // The cast and the size confine the clearing to the base struct; wiping the whole object would
    // destroy its string and vector.
    std::memset(static_cast<tov_dataset*>(in.get()), 0, sizeof(tov_dataset));
    in->display = name.quoted ? name.path : key;
    in->vars = it->second;
    // Lists successful openings in order; a data set opened twice appears twice.
    opened.push_back(in->display);
    inputs_.push_back(std::move(in));
    return inputs_.back().get();
  }
  tov_dsspec* OutputSpec(const tov::host::DataSetName& name, std::string& error) override {
    // This libref, in any case, lets a test provoke a failing output.
    if (Up(name.libref) == "BAD") {
      error = "library BAD is not assigned";
      return nullptr;
    }
    auto s = std::make_unique<FakeSpec>();
    std::memset(static_cast<tov_dsspec*>(s.get()), 0, sizeof(tov_dsspec));
    s->name = name;
    specs_.push_back(std::move(s));
    return specs_.back().get();
  }
  tov_dsspec* DefaultOutput() override {
    ++default_outputs;
    tov::host::DataSetName n;
    n.libref = "WORK";
    n.member = "DATA" + std::to_string(default_outputs);
    // The message can be dropped: the libref is WORK, so OutputSpec does not fail.
    std::string e;
    return OutputSpec(n, e);
  }
  bool FindVariable(tov_dataset* ds, const std::string& name, int* number, int* type) override {
    auto* in = static_cast<FakeInput*>(ds);
    for (size_t i = 0; i < in->vars.size(); ++i)
      if (Up(in->vars[i].name) == Up(name)) {
        *number = static_cast<int>(i + 1);
        *type = in->vars[i].type;
        return true;
      }
    return false;
  }
  void* Allocate(std::size_t size) override {
    // The counter advances only while a limit is set, since a negative limit ends the test early.
    if (fail_allocation_after >= 0 && allocations_++ >= fail_allocation_after) return nullptr;
    blocks_.push_back(std::make_unique<unsigned char[]>(size));
    std::memset(blocks_.back().get(), 0xA5, size);  // the parser must clear what it relies on
    return blocks_.back().get();
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  void Trace(const std::string& text) override { traces.push_back(text); }
  void Warning(const std::string& text) override { warnings.push_back(text); }
  void Note(const std::string& text) override { notes.push_back(text); }

  std::vector<std::string> errors, traces, warnings, notes, opened;
  int default_outputs = 0;
  // Number of allocations that succeed before all later ones return null: 0 fails the first, 2 the
  // third, and -1 none.
  int fail_allocation_after = -1;

 private:
  std::map<std::string, std::vector<FakeVar>> tables_;
  std::vector<std::unique_ptr<FakeInput>> inputs_;
  std::vector<std::unique_ptr<FakeSpec>> specs_;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  int allocations_ = 0;
};

// A grammar record built from a module's generated template and tables.
struct Record {
  // Aligned for the 8-byte table pointers inside the record.
  alignas(8) unsigned char bytes[TOV_GRAMMAR_RECORD_SIZE];
};
inline const void* VeltRecord() {
  // Built on the first call and then shared by all parses, so nobody may write to it.
  static Record r = [] {
    Record x;
    VeltGrammarFill(x.bytes);
    return x;
  }();
  return r.bytes;
}
inline const void* GantorRecord() {
  static Record r = [] {
    Record x;
    GantorGrammarFill(x.bytes);
    return x;
  }();
  return r.bytes;
}

// One parse with its sink and holder.
struct Parse {
  FakeSink sink;
  tov_parse_holder holder{};
  int errors = 0;
  // Needs a statement: after a parse with errors it can be null.
  const tov_option_slot& Slot(int s) const { return holder.statement->options[s]; }
  // Flags count from the high bit of each byte: flag 10 is byte 1, mask 0x80 >> 2 = 0x20.
  bool Bit(int i) const { return (holder.statement->flags[i / 8] & (0x80 >> (i % 8))) != 0; }
  std::string AllErrors() const {
    std::string s;
    for (const auto& e : sink.errors) s += e + "\n";
    return s;
  }
};

}  // namespace tov::testing

#endif
