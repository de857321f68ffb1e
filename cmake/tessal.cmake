# One static library per component, made of every .cpp below its folder that is
# not a test; one test executable per component made of all its *_test.cpp
# files, so that the heavy headers are compiled once per component and not once
# per test file. CTest still lists and runs every case on its own.

# Headers that nearly every file pulls in and that cost most to compile.
set(TESSAL_HEAVY_HEADERS
  <nlohmann/json.hpp> <fmt/format.h> <expected> <string> <vector> <variant>
  <optional> <memory> <functional> <map> <algorithm>)

# The sources are compiled in batches (CMake's unity builds; turn them off with
# -DTESSAL_UNITY_BUILD=OFF): the headers that a batch shares are parsed and
# their templates instantiated once for all its files instead of once per file,
# which cuts the build's processor time to about a third. So that files can
# share a batch, each test file keeps its own names, and its using-directives,
# in a namespace named after the file, and the file-local helpers of a library's
# sources have names unique in their library (a helper that two files need lives
# in a header). The few files that cannot mix are kept apart with the source
# property SKIP_UNITY_BUILD_INCLUSION, with the reason beside it; CMake keeps
# apart those with compile options of their own. A batch can hide a missing
# include: `scripts/portable --each` compiles every source alone.
# Batches of 32 take about 30 % less processor time than batches of 16; the
# largest batch needs about 2.2 GB (more under the sanitizers), so the compile
# pool below lets no more of them run at once than the memory holds.
option(TESSAL_UNITY_BUILD "Compile the sources in batches" ON)
set(TESSAL_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per batch of a unity build")
cmake_host_system_information(RESULT tessal_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
set(tessal_mib_per_compile 2500)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(tessal_mib_per_compile 4000)
endif()
math(EXPR tessal_compile_jobs "${tessal_memory_mib} / ${tessal_mib_per_compile}")
if(tessal_compile_jobs LESS 1)
  set(tessal_compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tessal_compile=${tessal_compile_jobs})
set(CMAKE_JOB_POOL_COMPILE tessal_compile)

function(tessal_unity target)
  if(TESSAL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSAL_UNITY_BATCH_SIZE})
    # g++ takes a source included into a batch for a header, and warns about
    # every test fixture in an anonymous namespace as if a header declared it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# The heavy headers are precompiled once for all libraries and once for all test
# programs (which build at another optimisation level, so cannot share the
# libraries' one), each in a carrier target that the others reuse it from.
#
# A precompiled <nlohmann/json.hpp> still costs every file that includes it a
# second or two: the header's own inline functions make g++ instantiate the
# parser and the serializer at the end of each file. The components that hardly
# speak JSON (LIGHT_PCH) therefore get a second pair of carriers without it,
# and their few files that do include it parse it themselves.
set(TESSAL_LIGHT_HEADERS ${TESSAL_HEAVY_HEADERS})
list(REMOVE_ITEM TESSAL_LIGHT_HEADERS <nlohmann/json.hpp>)

function(tessal_pch_carrier name)
  cmake_parse_arguments(ARG "TEST" "" "HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(${name} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  if(ARG_TEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    target_compile_options(${name} PRIVATE -O1)
  else()
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  endif()
endfunction()

tessal_pch_carrier(tessal_pch HEADERS ${TESSAL_HEAVY_HEADERS})
tessal_pch_carrier(tessal_test_pch TEST HEADERS ${TESSAL_HEAVY_HEADERS})
tessal_pch_carrier(tessal_light_pch HEADERS ${TESSAL_LIGHT_HEADERS})
tessal_pch_carrier(tessal_light_test_pch TEST HEADERS ${TESSAL_LIGHT_HEADERS})

function(tessal_component name)
  cmake_parse_arguments(ARG "LIGHT_PCH" "" "DEPS;EXCLUDE" ${ARGN})
  set(pch tessal_pch)
  set(test_pch tessal_test_pch)
  if(ARG_LIGHT_PCH)
    set(pch tessal_light_pch)
    set(test_pch tessal_light_test_pch)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|/tests/|/testing/")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_precompile_headers(${name} REUSE_FROM ${pch})
    tessal_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  # Tests that mount cards or list /Volumes live in *_mounted_test.cpp files,
  # in an executable of their own that keeps their cards apart (LOCK below).
  set(mounted ${tests})
  list(FILTER mounted INCLUDE REGEX "_mounted_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_mounted_test\\.cpp$")
  if(tests)
    tessal_test_executable(${name}_tests LABEL ${name} SOURCES ${tests} ${helpers} LIBS ${name}
      PCH ${test_pch})
  endif()
  if(mounted)
    tessal_test_executable(${name}_mounted_tests LABEL ${name} SOURCES ${mounted} ${helpers} LIBS ${name}
      LOCK Volumes PCH ${test_pch})
  endif()
endfunction()

# Card tests run side by side where a process may make a mount namespace of
# its own (tests/support/cards_apart.hpp); elsewhere they queue on one lock.
execute_process(COMMAND unshare --mount --propagation private true
  RESULT_VARIABLE tessal_no_mount_namespaces OUTPUT_QUIET ERROR_QUIET)
if(tessal_no_mount_namespaces EQUAL 0)
  set(TESSAL_CARD_TESTS_APART ON)
else()
  set(TESSAL_CARD_TESTS_APART OFF)
endif()
message(STATUS "Card tests run side by side: ${TESSAL_CARD_TESTS_APART}")

# A test executable with our own main (tests/support/test_main.cpp) and the
# precompiled heavy headers; each test case is discovered and registered with
# CTest on its own.
# LOCK names a CTest resource lock for a program whose cases attach cards: each
# case keeps its cards apart from other tests' (tests/support/cards_apart.hpp),
# and CTest runs them one at a time only where that takes the machine-wide lock.
# The card fixture (tools/diskutil/testing/) finds the disk-tool stand-in
# through TESSAL_DISKUTIL_TOOL.
function(tessal_test_executable exe)
  cmake_parse_arguments(ARG "" "LABEL;LOCK;PCH" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH tessal_test_pch)
  endif()
  if(ARG_LOCK)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/cards_apart.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/cards_apart_before_main.cpp)
  endif()
  # Our own main: the tests end the process as the host does, without
  # destroying statics under job threads that may still run.
  list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${exe} PRIVATE
    TESSAL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSAL_BUILD_DIR="${PROJECT_BINARY_DIR}")
  if(TARGET tessal-diskutil)
    add_dependencies(${exe} tessal-diskutil)
    target_compile_definitions(${exe} PRIVATE TESSAL_DISKUTIL_TOOL="$<TARGET_FILE:tessal-diskutil>")
  endif()
  target_precompile_headers(${exe} REUSE_FROM ${ARG_PCH})
  tessal_unity(${exe})
  # Test code is compiled once and run once: optimising it costs more build
  # time than it saves at run time. The libraries under test stay optimised.
  # (The shared precompiled header is made at the same level.)
  target_compile_options(${exe} PRIVATE -O1)
  set(properties LABELS ${ARG_LABEL})
  if(ARG_LOCK)
    # Card cases mostly wait on the card: a high cost makes CTest start them
    # first, so that the others fill the cores meanwhile instead of leaving
    # the card cases for the end.
    list(APPEND properties COST 1000)
    if(NOT TESSAL_CARD_TESTS_APART)
      list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
    endif()
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
