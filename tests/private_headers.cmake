# Every private header (src/NAME/detail/*.hpp) refuses a file outside its module: preprocessed as
# another target's file would be (the shared include path, without RW_INSIDE_NAME), each must fail
# with its own guard's message, and with the module's definition the same file must pass (so the
# failure is the guard's, not a broken command). Run by ctest: cmake -DCXX=... -DSOURCE_DIR=...
# -DWORK_DIR=... -P private_headers.cmake
file(GLOB headers RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*/detail/*.hpp")
if(NOT headers)
  message(FATAL_ERROR "no private header found under ${SOURCE_DIR}/src/*/detail/")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(header IN LISTS headers)
  string(REGEX MATCH "^[^/]+" module "${header}")
  string(TOUPPER "${module}" upper)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(probe "${WORK_DIR}/${stem}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  # Preprocessing alone reaches the guard: quick, even for a header that brings Asio.
  set(command "${CXX}" -std=c++23 -E -o /dev/null "-I${SOURCE_DIR}/src" "${probe}")
  execute_process(COMMAND ${command} RESULT_VARIABLE outside_status ERROR_VARIABLE outside_error)
  execute_process(COMMAND ${command} -DRW_INSIDE_${upper} RESULT_VARIABLE inside_status ERROR_VARIABLE inside_error)
  if(outside_status EQUAL 0 OR NOT outside_error MATCHES "${module}/detail/ is private to src/${module}")
    string(APPEND failures "${header}: included from outside src/${module} without its guard's error\n${outside_error}\n")
  endif()
  if(NOT inside_status EQUAL 0)
    string(APPEND failures "${header}: refused inside src/${module} too\n${inside_error}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH headers count)
message(STATUS "${count} private headers, each refused outside its module")
