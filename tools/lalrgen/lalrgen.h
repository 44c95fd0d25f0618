// lalrgen.h - the LALR(1) table generator behind tools/lalrgen.
//
// Reads a *.grammar file, builds LALR(1) tables and lays them out as a
// format-1 grammar record (see grammar_format.h for the encoding), then
// writes them as C++ source that a procedure module compiles in.
//
// The grammar file
// ----------------
//   # a comment runs to the end of the line
//   %name VELT                 the grammar's name (used in messages)
//   %words 127 63 244          the three words at offset 128 (grammar_format.h)
//   %start step                start symbol (default: the first rule's)
//   %op DATASET 17             a name for an operation code
//   %slot NodeData 10          a name for an option slot (0..127) and
//   %flag Optimization 31      for a flag bit (0..255): usable as action
//                              parameters after the declaration, and
//                              declared in the generated header as
//                              <prefix>Slot::kNodeData, <prefix>Flag::...
//   %left '-'  /  %right ...  /  %nonassoc ...
//                              precedence levels, lowest first, for
//                              resolving shift/reduce conflicts
//   rule : symbols... | alternative ... ;
//
// Symbols of a right-hand side:
//   "NODEDATA"   a keyword (upper case; letters, digits, '_', '$')
//   '='          one of the punctuation terminals ( ) - / : =
//   NAMEX, INT.. one of the 19 token classes by its name
//   step         any other identifier: a nonterminal (defined by a rule)
//   @DATASET(10, 1, 1, 2, 2, 2, 0, 0)  or  @17(...)  or  @18
//   @DATASET(NodeData, 1, 1, 2, 2, 2, 0, 0)   a parameter may be a %slot
//                or %flag name
//                a semantic action: operation code and parameters, placed
//                where it stands in the right-hand side
//   %prec '-'    (at the end of an alternative) precedence of that terminal
// An empty alternative derives nothing.
//
// Failure: every error (syntax of the file, undefined or unused symbols,
// conflicts that precedence does not resolve, tables too large for 16-bit
// entries, a stack limit below what the grammar needs) is a message naming
// the file and line, or the state, symbol and productions of a conflict.
#ifndef TOV_TOOLS_LALRGEN_LALRGEN_H
#define TOV_TOOLS_LALRGEN_LALRGEN_H

#include <cstdint>
#include <string>
#include <vector>

namespace tov::lalrgen {

// A name the grammar gives an option slot or a flag bit (%slot, %flag).
struct NamedNumber {
  std::string Name;
  int Value = 0;
  int Line = 0;  // of the declaration
};

// The generated grammar: header values and the fifteen tables.
struct Tables {
  std::string name;
  int terminals = 0;          // T, end marker included
  int first_nonterminal = 0;  // T + 1
  int words[3] = {0, 0, 0};
  std::vector<int16_t> t1, t2, t3, t4, t5, t6, t7, t8, t10, t11, t14, t15;
  std::vector<uint8_t> t9, t12, t13;
  // The named option slots and flag bits, in file order; the header declares
  // them as constants k<Name> in namespaces <prefix>Slot and <prefix>Flag.
  std::vector<NamedNumber> slots, flags;
  // Statistics.
  int keywords = 0, states = 0, nonterminals = 0, productions = 0, actions = 0,
      stack_depth = 0;             // stack_depth -1: unbounded
  std::vector<std::string> notes;  // informational lines
  // Debug listing of the states (items and actions), for --listing.
  std::string listing;
};

// Builds the tables from grammar text. file is used in messages. Returns
// false with the messages (one per line) in errors.
bool Generate(const std::string& text, const std::string& file, Tables* out, std::string* errors);

// The 328-byte record template (table pointers zero).
std::vector<uint8_t> RecordTemplate(const Tables& tables);

// A complete record whose pointers point into tables (which must outlive
// it); for checks and tests.
std::vector<uint8_t> RecordWithPointers(const Tables& tables);

// C++ source and header for a module. prefix names the symbols
// (<prefix>GrammarTemplate, <prefix>GrammarTables, <prefix>GrammarFill);
// source_name is the grammar file to name in the "edit this file" comment;
// header_name is how the .cpp includes the header.
std::string EmitHeader(const Tables& tables, const std::string& prefix,
                       const std::string& source_name);
std::string EmitSource(const Tables& tables, const std::string& prefix,
                       const std::string& source_name, const std::string& header_name);

}  // namespace tov::lalrgen

#endif
