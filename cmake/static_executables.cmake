# The shipped executables are linked statically (-static-pie: the C and C++ runtimes and every
# library from its archive, still loaded at a random address). A dynamic C++ program keeps most of
# libstdc++, libc and libm resident although it calls a small part of them; static linking keeps
# only the code that is called (about 2.5 MB less resident, measured with bench/memory_map.py).
# Sanitizer runtimes cannot be linked statically, so sanitizer builds stay dynamic.
if(RW_SANITIZE)
  set(RW_STATIC_EXECUTABLES OFF CACHE BOOL "Link the shipped executables statically" FORCE)
else()
  option(RW_STATIC_EXECUTABLES "Link the shipped executables statically" ON)
endif()

# rw::fmt: fmt's headers with its compiled part. Debian ships that part only as a shared library, so
# static builds compile it from fmt's own inline sources, for every target alike.
add_library(rw::fmt INTERFACE IMPORTED GLOBAL)
if(RW_STATIC_EXECUTABLES)
  add_library(rw_fmt_runtime STATIC "${CMAKE_SOURCE_DIR}/src/core/static/fmt_runtime.cpp")
  get_target_property(fmt_includes fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(rw_fmt_runtime SYSTEM PUBLIC ${fmt_includes})
  set_target_properties(rw::fmt PROPERTIES INTERFACE_LINK_LIBRARIES rw_fmt_runtime)
else()
  set_target_properties(rw::fmt PROPERTIES INTERFACE_LINK_LIBRARIES fmt::fmt)
endif()

# rw_static_executable(TARGET): links TARGET statically when RW_STATIC_EXECUTABLES is on.
function(rw_static_executable target)
  if(RW_STATIC_EXECUTABLES)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
