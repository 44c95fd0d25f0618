// tokenizer.h - the statement tokenizer of the host parser (internal).
//
// Splits the text of one procedure step into the terminals of a grammar
// record (grammar_format.h): keywords and punctuation by the record's keyword
// list, and the token classes
//   ;               ENDJB
//   name            NAMEX (letters, digits, '_'; at most 32 characters)
//   'text' "text"   QS (a doubled quote stands for one)
//   'name'n         VLITERAL (a name literal)
//   123             INT;  1.5 .5 1e3 1.5E-2  NBR
//   lib.member      COMPOUND;  a.b.c CATNAME;  name. $name12.  FMT
//   'ddMONyyyy'd    DATE  (days since 1 January 1960)
//   'hh:mm[:ss]'t   TIME  (seconds since midnight)
//   'ddMONyyyy:hh:mm[:ss]'dt  DATETIME (seconds since 1960-01-01T00:00)
//   .               MISSING
// Keywords are matched case-insensitively; a keyword may end in '$'.
// /* ... */ comments may stand between any tokens; "* ... ;" is a comment
// statement where a statement may start.
//
// The step frame belongs to the host language, not to the grammar: the text
// must start with the word PROC, which the tokenizer consumes; RUN; or QUIT;
// where a statement starts, a later PROC statement, or the end of the text
// give the end marker (the text after them belongs to the next step).
//
// Errors (bad characters, unterminated strings and comments, over-long
// names, malformed constants) are reported through the error callback with
// the position where the token started; the tokenizer then goes on.
#ifndef TOV_HOST_PARSER_TOKENIZER_H
#define TOV_HOST_PARSER_TOKENIZER_H

#include <functional>
#include <string>

#include "tools/lalrgen/grammar_format.h"

namespace tov::host::parser {

struct Token {
  int terminal = 0;   // terminal number
  std::string text;   // source spelling; for QS and VLITERAL the content
  double number = 0;  // INT, NBR, DATE, TIME, DATETIME
  int line = 0;       // line in the program
  int column = 0;     // 1-based byte column
};

class Tokenizer {
 public:
  using ErrorFn = std::function<void(int line, int column, const std::string& message)>;

  Tokenizer(const std::string& text, int first_line, const tov::grammar::GrammarView& grammar,
            ErrorFn error);

  // The next token; the end marker, repeatedly, once the step is over.
  Token Next();

 private:
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  void Advance(size_t n = 1);
  // Skips blanks and /* */ comments; an unterminated comment is reported
  // and uses up the text.
  void SkipBlanks();
  Token Make(int terminal, size_t start, int line, int column);
  Token Word(size_t start, int line, int column);
  Token NumberToken(size_t start, int line, int column);
  Token Quoted(size_t start, int line, int column);
  bool StatementWord(const char* word);  // at statement start: upper-case match
  Token End();
  void Error(int line, int column, const std::string& message) { error_(line, column, message); }

  const std::string& text_;
  const tov::grammar::GrammarView& grammar_;
  ErrorFn error_;
  size_t pos_ = 0;
  int line_;
  int column_ = 1;
  bool statement_start_ = true;
  bool first_statement_ = true;
  bool ended_ = false;
};

// Helpers shared with the tests.
// Days from 1960-01-01 to the given civil date (proleptic Gregorian).
long DaysSince1960(int year, int month, int day);
// Parses "ddMONyyyy" (blanks around allowed); false when malformed.
bool ParseDate(const std::string& text, double* days);
// Parses "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff"; false when malformed.
bool ParseTime(const std::string& text, double* seconds);
// Parses "ddMONyyyy:hh:mm[:ss]" (or a blank instead of the first ':').
bool ParseDateTime(const std::string& text, double* seconds);

}  // namespace tov::host::parser

#endif
