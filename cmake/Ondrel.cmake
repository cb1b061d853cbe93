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

# ondrel_module_folder(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# The usual shape of a library folder, so that several people can add modules to one folder
# without touching its CMakeLists:
#   src/*.cpp                  -> static library <target> (INTERFACE when there is none)
#   include/                   -> its public headers
#   tests/<module>_test.cpp    -> test executable <target>_<module>_test, CTest label <module>
#   tests/<module>_concurrency_test.cpp -> label <module>-concurrency (also run under TSan)
#   tests/*.hpp                -> shared test fixtures of the folder
function(ondrel_module_folder target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  ondrel_library(${target} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(NOT ONDREL_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    string(REGEX REPLACE "_test$" "" module ${stem})
    set(label ${module})
    if(module MATCHES "^(.*)_concurrency$")
      set(label "${CMAKE_MATCH_1}-concurrency")
    endif()
    ondrel_tests(${target}_${stem} LABEL ${label}
      SOURCES ${test}
      DEPS ${target} ondrel_testing ${ARG_TEST_DEPS})
    target_include_directories(${target}_${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endforeach()
endfunction()

# Every subfolder of the calling folder with a CMakeLists.txt joins the build (bench/, fuzz/).
function(ondrel_add_subfolders)
  file(GLOB entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    get_filename_component(dir ${entry} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
