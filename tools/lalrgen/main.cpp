// lalrgen - builds the grammar record tables of a *.grammar file.
//
//   lalrgen [--prefix NAME] [--source-name PATH] [--listing FILE] [--stats]
//           -o OUTBASE FILE.grammar
//
// Writes OUTBASE.cpp and OUTBASE.h (see LalrGen.cmake for the build rule).
// Exit status 0 on success, 1 on a grammar error (messages on stderr), 2 on
// a usage or file error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/lalrgen/lalrgen.h"

namespace {

// Binary mode keeps the bytes exact, so WriteFile's comparison isn't disturbed by newline
// translation. When the file can't be opened, *text keeps its old value.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Writes only when the content changed, so that unchanged tables do not
// cause recompilation.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string old;
  // A file that does not exist yet fails to read and falls through to being written.
  if (ReadFile(path, &old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  return static_cast<bool>(out);
}

// Returns the usage exit status, so main can print the text and leave with a single return.
int Usage() {
  std::cerr << "usage: lalrgen [--prefix NAME] [--source-name PATH] [--listing FILE] "
               "[--stats] -o OUTBASE FILE.grammar\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = "Grammar", source_name, listing, out_base, input;
  bool stats = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves the loop's own i past it: for "-o out
    // g.grammar", i goes from 1 to 2 here and the loop resumes at 3. It fails when the option is
    // the last argument, and a value starting with '-' is accepted as it stands.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    if (a == "--prefix") {
      if (!value(&prefix)) return Usage();
    } else if (a == "--source-name") {
      if (!value(&source_name)) return Usage();
    } else if (a == "--listing") {
      if (!value(&listing)) return Usage();
    } else if (a == "-o") {
      if (!value(&out_base)) return Usage();
    } else if (a == "--stats")
      stats = true;
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else if (input.empty())
      input = a;
    else
      return Usage();
  }
  // Without -o, --stats must be given; --listing alone is not enough.
  if (input.empty() || (out_base.empty() && !stats)) return Usage();
  // From here on input is only the path to open, while source_name is what messages and the
  // generated files show.
  if (source_name.empty()) source_name = input;
  std::string text;
  if (!ReadFile(input, &text)) {
    std::cerr << "lalrgen: cannot read " << input << "\n";
    return 2;
  }
  tov::lalrgen::Tables tables;
  std::string errors;
  // Nothing has been written at this point, so a grammar error leaves earlier output files as they
  // were.
  if (!tov::lalrgen::Generate(text, source_name, &tables, &errors)) {
    std::cerr << errors;
    return 1;
  }
  // Notes go to stderr, which keeps stdout for the --stats line.
  for (const std::string& n : tables.notes) std::cerr << source_name << ": note: " << n << "\n";
  if (!listing.empty() && !WriteFile(listing, tables.listing)) {
    std::cerr << "lalrgen: cannot write " << listing << "\n";
    return 2;
  }
  if (stats) {
    std::cout << tables.name << ": format 1, first nonterminal " << tables.first_nonterminal
              << ", terminals " << tables.terminals << " (" << tables.keywords << " keywords)"
              << ", table 4 length " << tables.t4.size() << ", words " << tables.words[0] << " "
              << tables.words[1] << " " << tables.words[2] << "; " << tables.states << " states, "
              << tables.nonterminals << " nonterminals, " << tables.productions << " productions, "
              << tables.actions << " actions, stack depth " << tables.stack_depth << "\n";
  }
  if (!out_base.empty()) {
    std::string header = out_base + ".h";
    // For "gen/velt.h" this gives "velt.h". Without a slash, find_last_of returns npos, and npos +
    // 1 wraps to 0, which keeps the whole name.
    std::string base_name = header.substr(header.find_last_of('/') + 1);
    // The header goes first, and if it fails the .cpp is not attempted.
    if (!WriteFile(header, tov::lalrgen::EmitHeader(tables, prefix, source_name)) ||
        !WriteFile(out_base + ".cpp",
                   tov::lalrgen::EmitSource(tables, prefix, source_name, base_name))) {
      std::cerr << "lalrgen: cannot write " << out_base << ".cpp/.h\n";
      return 2;
    }
  }
  return 0;
}
