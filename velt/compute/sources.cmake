# Sources of VELT's computations (working data, pipelines, stationary
# evaluation, service-level optimisation, policy method, closed-form policy,
# sample paths, network simulation, simulated policy and its network-wide
# correction, orders); included by velt/CMakeLists.txt. The network
# simulation stands apart in VELT_SIMULATE_SOURCE: the tests build it a
# second time with its conservation audit (TOV_SIM_AUDIT). On x86-64 its
# period loop is also built for AVX2 (simulate_wide.cpp), which the
# simulation uses when the processor has it.
set(VELT_SIMULATE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/simulate.cpp)
set(VELT_SIMULATE_WIDE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/simulate_wide.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND VELT_SIMULATE_SOURCE ${VELT_SIMULATE_WIDE_SOURCE})
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/simulate.cpp PROPERTIES
    COMPILE_DEFINITIONS TOV_SIM_WIDE)
endif()
set(VELT_COMPUTE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/working.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stationary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy_method.cpp
  ${CMAKE_CURRENT_LIST_DIR}/closed_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optisl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simulated_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orders.cpp)
# The network simulation's period loop gains from full unrolling of its
# loops over the lanes: every build of it (module, benchmarks, tests) is -O3.
# The wide build adds AVX2 only (no FMA: a fused multiply-add would round
# differently from the pairs' separate steps).
set_source_files_properties(${VELT_SIMULATE_SOURCE} PROPERTIES COMPILE_OPTIONS -O3)
set_source_files_properties(${VELT_SIMULATE_WIDE_SOURCE} PROPERTIES COMPILE_OPTIONS "-O3;-mavx2")
