# tov_grammar(<out-var> <file.grammar> <symbol-prefix>)
#
# Runs lalrgen on a grammar file at build time and sets <out-var> to the
# generated C++ source to compile into a procedure module, and
# <out-var>_DIR to the folder holding the generated header
# (<name>_grammar.h, declaring <prefix>GrammarTemplate, <prefix>GrammarTables,
# <prefix>GrammarTableLengths and <prefix>GrammarFill). The generated code is
# plain data and a memcpy; it includes nothing but the standard library.
#
#   tov_grammar(VELT_GRAMMAR ${CMAKE_CURRENT_SOURCE_DIR}/velt.grammar Velt)
#   target_sources(tovvelt PRIVATE ${VELT_GRAMMAR})
#   target_include_directories(tovvelt PRIVATE ${VELT_GRAMMAR_DIR})
#
# A grammar with a conflict, or any other error, fails the build with
# lalrgen's message. A listing of the states is written next to the source
# (<name>_grammar.states) for debugging.
function(tov_grammar out_var grammar prefix)
  get_filename_component(_abs ${grammar} ABSOLUTE)
  get_filename_component(_name ${grammar} NAME_WE)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_abs})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/grammar)
  set(_base ${_dir}/${_name}_grammar)
  file(MAKE_DIRECTORY ${_dir})
  add_custom_command(
    OUTPUT ${_base}.cpp ${_base}.h
    COMMAND lalrgen --prefix ${prefix} --source-name ${_rel}
            --listing ${_base}.states -o ${_base} ${_abs}
    DEPENDS lalrgen ${_abs}
    COMMENT "Generating grammar tables from ${_rel}"
    VERBATIM)
  set(${out_var} ${_base}.cpp PARENT_SCOPE)
  set(${out_var}_DIR ${_dir} PARENT_SCOPE)
endfunction()
