// program.h - splitting a program into statements.
//
// A statement ends with ";" outside quotes and comments. "/* ... */"
// comments may stand anywhere; a statement whose first character is "*" is a
// comment statement. Quoted strings use ' or " with the quote doubled inside.
#ifndef TOV_HOST_CORE_PROGRAM_H
#define TOV_HOST_CORE_PROGRAM_H

#include <string>
#include <vector>

namespace tov::host {

struct Statement {
  std::size_t begin = 0;  // offset of the first character
  std::size_t end = 0;    // offset just past the ";"
  int line = 1;           // line of the first character
  int column = 1;
  std::string keyword;   // first word, upper case ("%LET", "PROC", ...)
  bool comment = false;  // a "* ... ;" comment statement
  // A LIBNAME or OPTIONS statement that ran into the next statement for want
  // of a ";": it ends (without ";") where that statement's keyword starts.
  bool unterminated = false;
  std::string next_keyword;  // that keyword, upper case
  int next_line = 0;         // and its line
};

struct ProgramError {
  int line = 0;
  int column = 0;
  std::string message;
};

// Splits text into statements. Returns false with error set when a quote or
// comment is not closed or the last statement has no ";" (the statements
// before the fault are returned). A LIBNAME or OPTIONS statement in which a
// statement keyword (PROC, RUN, QUIT, DATA, LIBNAME, OPTIONS, %LET, %PUT)
// stands where none can is split there and marked unterminated, so that a
// forgotten ";" does not swallow the statement after it.
bool SplitStatements(const std::string& text, std::vector<Statement>& out, ProgramError& error);

// The words and quoted strings of one statement's text (without the ";"):
// words are upper-cased unless keep_case, quoted strings are unquoted and
// marked. "=" is a word of its own.
struct Word {
  std::string text;
  bool quoted = false;
};
std::vector<Word> SplitWords(const std::string& statement);

// Text with every "/* ... */" comment replaced by blanks (lines kept).
std::string BlankComments(const std::string& text);

}  // namespace tov::host

#endif
