# Private headers: a module's own headers live in src/NAME/detail/, each guarded by
# RW_INSIDE_<NAME>, which only the module's library and its tests define (rw_module_inside); a
# file of any other target that includes one fails to compile. Making a header private is moving
# it there with the guard; nothing here changes.
function(rw_module_inside target name)
  string(TOUPPER "${name}" upper)
  target_compile_definitions(${target} PRIVATE RW_INSIDE_${upper})
endfunction()

# rw_module(NAME DEPS...): the library rw_NAME from every .cpp file in src/NAME.
# Globbing keeps module CMake files free of file lists, so adding a source needs no edit here.
function(rw_module name)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  if(NOT sources)  # headers only, so far
    add_library(rw_${name} INTERFACE)
    target_include_directories(rw_${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(rw_${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(rw_${name} STATIC ${sources})
  target_include_directories(rw_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(rw_${name} PUBLIC ${ARGN})
  rw_module_inside(rw_${name} ${name})
endfunction()

# Test labels: unit, integration (real peers: snmpd, pysnmp, promtool, curl), e2e (a shipped
# executable) and deploy, exactly one per test (tests/test_labels.py checks). A folder whose tests
# are all of one kind says so once, set_property(DIRECTORY PROPERTY LABELS e2e), and every test
# registered there carries it. Elsewhere rw_module_tests labels its cases unit, except those that
# run a real peer: their names say which (...ThatPromtoolReads, Curl...), matched here.
set(RW_PEER_TEST_NAMES "*Promtool*:*Curl*")

# rw_module_tests(NAME DEPS... [TRAITS LABEL...]): one GoogleTest executable test_NAME from every .cpp
# file in tests/NAME; TRAITS adds labels beside the kind (`threads`: ThreadSanitizer runs them).
function(rw_module_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TRAITS")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(test_${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gmock GTest::gtest_main)
  rw_module_inside(test_${name} ${name})  # a module's tests may see its private headers
  rw_test_reads_sources(test_${name})
  get_property(folder_label DIRECTORY PROPERTY LABELS)
  if(folder_label)
    # The folder's label reaches every test registered there; a trait is added beside it.
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${arg_TRAITS}")
  else()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${RW_PEER_TEST_NAMES}" PROPERTIES LABELS unit)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${RW_PEER_TEST_NAMES}"
                         PROPERTIES LABELS integration)
  endif()
endfunction()

# rw_threads_tests(TEST...): the end-to-end TESTs of the threaded HTTP server and of the pollers,
# labelled `threads` beside their kind, which ThreadSanitizer runs (scripts/test-sanitizers.sh).
function(rw_threads_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS threads)
endfunction()

# rw_test_reads_sources(TARGET): TARGET finds the source tree's fixtures and corpora through the
# compile definition RW_SOURCE_DIR (see tests/support/source_files.hpp), whatever its environment.
function(rw_test_reads_sources target)
  target_compile_definitions(${target} PRIVATE "RW_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
endfunction()

# rw_all_module_libraries(OUT): every rw_NAME library target that exists, in module order.
function(rw_all_module_libraries out)
  set(libraries)
  foreach(module IN LISTS RW_MODULES)
    if(TARGET rw_${module})
      list(APPEND libraries rw_${module})
    endif()
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()
