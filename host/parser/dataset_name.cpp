// dataset_name.cpp - DataSetName::Display (declared in parser.h).
//
// Kept in a translation unit of its own: a program that links a definition
// of its own ahead of this library does not pull this one in.
#include <cctype>

#include "host/parser/parser.h"

namespace tov::host {

std::string DataSetName::Display() const {
  if (quoted) return "'" + path + "'";
  std::string m = member;
  for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return (libref.empty() ? std::string("WORK") : libref) + "." + m;
}

}  // namespace tov::host
