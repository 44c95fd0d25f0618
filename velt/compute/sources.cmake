# Sources of VELT's computations (working data, pipelines, stationary
# evaluation, service-level optimisation, policy method, closed-form policy,
# sample paths, network simulation); included by velt/CMakeLists.txt.
set(VELT_COMPUTE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/working.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stationary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy_method.cpp
  ${CMAKE_CURRENT_LIST_DIR}/closed_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simulate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optisl.cpp)
