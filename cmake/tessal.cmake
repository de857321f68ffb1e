# One static library per component, made of every .cpp below its folder that is
# not a test; one test executable per *_test.cpp, so that a component's tests
# build and fail on their own.
function(tessal_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|/tests/|/testing/")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  foreach(test IN LISTS tests)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${test})
    string(REGEX REPLACE "\\.cpp$" "" exe ${rel})
    string(REPLACE "/" "_" exe ${exe})
    add_executable(${exe} ${test} ${helpers})
    target_link_libraries(${exe} PRIVATE ${name} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${exe} PRIVATE
      TESSAL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSAL_BUILD_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name})
  endforeach()
endfunction()
