# Sources of VELT's input validation (row checks and network checks); the
# module's CMakeLists includes this list.
set(VELT_VALIDATE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rowcheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_checks.cpp)
