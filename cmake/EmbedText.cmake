# Writes OUT, a C++ source defining tov::host::kBuiltinCatalogue with the
# contents of IN. Generated: edit IN, not OUT.
file(READ ${IN} _text)
set(_delim "TOVCAT")
file(WRITE ${OUT} "// Generated from ${IN}; edit that file instead.\n"
  "namespace tov::host {\n"
  "extern const char* const kBuiltinCatalogue;\n"
  "const char* const kBuiltinCatalogue = R\"${_delim}(${_text})${_delim}\";\n"
  "}\n")
