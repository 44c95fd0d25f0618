# Sources of VELT's computations (working data, pipelines, stationary
# evaluation, service-level optimisation); included by velt/CMakeLists.txt.
set(VELT_COMPUTE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/working.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stationary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optisl.cpp)
