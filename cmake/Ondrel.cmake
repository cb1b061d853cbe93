# Shared build conventions: one static library per folder, tests labelled by module.

set(ONDREL_WARNINGS -Wall -Wextra -Wpedantic)
if(ONDREL_WERROR)
  list(APPEND ONDREL_WARNINGS -Werror)
endif()
# Formulas are evaluated exactly as written: no contraction into fused multiply-adds
# outside the code paths that ask for them explicitly.
set(ONDREL_FP_FLAGS -ffp-contract=off)

function(ondrel_target_defaults target)
  target_compile_options(${target} PRIVATE ${ONDREL_WARNINGS} ${ONDREL_FP_FLAGS})
endfunction()

# ondrel_library(<name> SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# A static library whose public headers live in include/ next to the calling CMakeLists.
function(ondrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    ondrel_target_defaults(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ondrel_tests(<name> LABEL <label> SOURCES ... DEPS ...)
# <label> is the module ("bridge"); multi-threaded stress tests use "<module>-concurrency", so
# `ctest -L bridge` finds them with their module and `ctest -L concurrency` finds them all.
# One GoogleTest executable; every test in it is registered with CTest under the label.
function(ondrel_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ONDREL_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  ondrel_target_defaults(${name})
  # Concurrency tests also run under ThreadSanitizer in CI; one target builds them all.
  if(ARG_LABEL MATCHES "concurrency")
    if(NOT TARGET ondrel_concurrency_tests)
      add_custom_target(ondrel_concurrency_tests)
    endif()
    add_dependencies(ondrel_concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# ondrel_bench(<name> SOURCES ... DEPS ...)
function(ondrel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ONDREL_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  ondrel_target_defaults(${name})
endfunction()
