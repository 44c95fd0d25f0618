# tov_add_module(NAME SOURCES... LIBS ...)
# Builds a procedure module: a shared object named NAME.so in the module
# directory that exports nothing but mcn_main and links only the C and C++
# run-time libraries (the shared frame and distribution library are linked
# in statically).
function(tov_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${TOV_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/module.map
    -Wl,--no-undefined -Wl,--as-needed)
  if(TOV_SANITIZE)
    # The sanitizer run time lives in the executable that loads the module.
    target_link_options(${name} PRIVATE -Wl,--unresolved-symbols=ignore-in-object-files)
  endif()
endfunction()
