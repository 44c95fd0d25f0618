/*
 * Cuts program text into statements, and one statement into words and quoted strings.
 * SplitStatements scans with a cursor that holds offset, line and column together; for LIBNAME and
 * OPTIONS it then blanks the comments, lets StrayKeyword look for a keyword that stands where none
 * can, and moves the cursor back to it. SplitWords also starts from blanked text. Blanking keeps
 * length and line breaks, so offsets found in blanked text hold in the original.
 */
#include "host/core/program.h"

#include <cctype>

namespace tov::host {

namespace {

std::string Upper(std::string s) {
  // toupper is defined for unsigned char values and EOF, so a negative char must be cast first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '%';
}

// Where a statement keyword starts inside the LIBNAME or OPTIONS statement
// text[begin, end) (comments blanked), or npos. The first word of LIBNAME
// after the keyword is the library reference, which may be any name; a word
// right after "=" is a value; words inside quotes or parentheses are values.
std::size_t StrayKeyword(const std::string& text, std::size_t begin, std::size_t end, bool libname,
                         std::string& keyword) {
  static const char* const kKeywords[] = {"PROC",    "RUN",     "QUIT", "DATA",
                                          "LIBNAME", "OPTIONS", "%LET", "%PUT"};
  // word counts the words and quoted strings passed so far. In LIBNAME data 'd' PROC X; data is
  // word 1 and passes as the library reference, 'd' is word 2, and PROC, at word 3, is reported.
  // In OPTIONS DEBUG=RUN; RUN follows "=" and counts as a value.
  int word = 0, depth = 0;
  bool after_equals = false;
  std::size_t i = begin;
  while (i < end) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < end && !(text[j] == c && (j + 1 >= end || text[j + 1] != c)))
        j += text[j] == c ? 2 : 1;
      i = j + 1;
      ++word;
      after_equals = false;
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      if (depth > 0) --depth;
      ++i;
      after_equals = false;
    } else if (c == '=') {
      after_equals = true;
      ++i;
    } else if (IsWordChar(c)) {
      std::size_t j = i;
      while (j < end && IsWordChar(text[j])) ++j;
      const std::string w = Upper(text.substr(i, j - i));
      if (word >= (libname ? 2 : 1) && depth == 0 && !after_equals)
        for (const char* k : kKeywords)
          if (w == k) {
            keyword = w;
            return i;
          }
      ++word;
      after_equals = false;
      i = j;
    } else {
      ++i;
    }
  }
  return std::string::npos;
}

}  // namespace

bool SplitStatements(const std::string& text, std::vector<Statement>& out, ProgramError& error) {
  std::size_t i = 0;
  int line = 1, col = 1;
  const std::size_t n = text.size();
  auto advance = [&](std::size_t k) {
    for (std::size_t j = 0; j < k && i < n; ++j, ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
  };
  while (true) {
    // Skip blanks and comments between statements.
    while (i < n) {
      if (std::isspace(static_cast<unsigned char>(text[i]))) {
        advance(1);
      } else if (text.compare(i, 2, "/*") == 0) {
        const int l0 = line, c0 = col;
        std::size_t e = text.find("*/", i + 2);
        if (e == std::string::npos) {
          error = {l0, c0, "comment not closed (it starts here)"};
          return false;
        }
        advance(e + 2 - i);
      } else {
        break;
      }
    }
    if (i >= n) return true;
    Statement s;
    s.begin = i;
    s.line = line;
    s.column = col;
    s.comment = text[i] == '*';
    char quote = 0;
    int ql = 0, qc = 0;
    bool done = false;
    while (i < n) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            advance(2);
            continue;
          }
          quote = 0;
        }
        advance(1);
        continue;
      }
      if (!s.comment && c == '/' && i + 1 < n && text[i + 1] == '*') {
        const int l0 = line, c0 = col;
        std::size_t e = text.find("*/", i + 2);
        if (e == std::string::npos) {
          error = {l0, c0, "comment not closed (it starts here)"};
          return false;
        }
        advance(e + 2 - i);
        continue;
      }
      if (!s.comment && (c == '\'' || c == '"')) {
        quote = c;
        // ql and qc keep where the quote opened, since an unclosed one is noticed at the end of
        // the text, far from its cause.
        ql = line;
        qc = col;
        advance(1);
        continue;
      }
      if (c == ';') {
        advance(1);
        done = true;
        break;
      }
      advance(1);
    }
    if (quote != 0) {
      error = {ql, qc, "quoted string not closed (it starts here)"};
      return false;
    }
    s.end = i;
    if (!done) {
      error = {s.line, s.column, "statement not ended by a semicolon"};
      return false;
    }
    if (!s.comment) {
      // A statement that starts with some other character, such as a lone ";", gets an empty
      // keyword.
      std::size_t k = s.begin;
      while (k < s.end && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_' ||
                           text[k] == '%'))
        ++k;
      s.keyword = Upper(text.substr(s.begin, k - s.begin));
    }
    if (s.keyword == "LIBNAME" || s.keyword == "OPTIONS" || s.keyword == "OPTION") {
      const std::string body = BlankComments(text.substr(s.begin, s.end - s.begin));
      std::string keyword;
      const std::size_t at = StrayKeyword(body, 0, body.size(), s.keyword == "LIBNAME", keyword);
      if (at != std::string::npos) {
        // The statement ends before the keyword; scanning goes on from there.
        int l = s.line;
        for (std::size_t j = 0; j < at; ++j)
          if (body[j] == '\n') ++l;
        // at is above 0 because StrayKeyword passes over the first word, so the shortened
        // statement is not empty and the scan always moves forward.
        s.end = s.begin + at;
        s.unterminated = true;
        s.next_keyword = keyword;
        s.next_line = l;
        // Back to the start of the statement and forward again by at, so that line and column are
        // counted afresh; the next round reads the keyword as the start of its own statement.
        i = s.begin;
        line = s.line;
        col = s.column;
        advance(at);
      }
    }
    out.push_back(std::move(s));
  }
}

// Words keep the case they were written in. LIBNAME a 'it''s' TEXT=(x y); gives LIBNAME, a, it's
// (quoted), TEXT, =, (x and y). Parentheses stay part of words, and the quoted mark alone tells a
// quoted "=" from the sign.
std::vector<Word> SplitWords(const std::string& st) {
  std::vector<Word> words;
  std::string body = BlankComments(st);
  std::size_t i = 0;
  const std::size_t n = body.size();
  while (i < n) {
    const char c = body[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
      ++i;
    } else if (c == '\'' || c == '"') {
      Word w;
      w.quoted = true;
      ++i;
      while (i < n) {
        if (body[i] == c) {
          if (i + 1 < n && body[i + 1] == c) {
            w.text += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        w.text += body[i++];
      }
      words.push_back(std::move(w));
    } else if (c == '=') {
      words.push_back(Word{"=", false});
      ++i;
    } else {
      Word w;
      while (i < n && !std::isspace(static_cast<unsigned char>(body[i])) && body[i] != '=' &&
             body[i] != ';' && body[i] != '\'' && body[i] != '"')
        w.text += body[i++];
      words.push_back(std::move(w));
    }
  }
  return words;
}

std::string BlankComments(const std::string& text) {
  std::string out = text;
  char quote = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    // A doubled quote closes the string and opens it again at the next character, so it needs no
    // case of its own.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      std::size_t e = out.find("*/", i + 2);
      std::size_t stop = e == std::string::npos ? out.size() : e + 2;
      for (std::size_t j = i; j < stop; ++j)
        if (out[j] != '\n') out[j] = ' ';
      i = stop - 1;
    }
  }
  return out;
}

}  // namespace tov::host
