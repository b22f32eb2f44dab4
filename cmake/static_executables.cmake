# The shipped executables load Debian's shared libraries (glibc, libstdc++, Nettle, zlib, yaml-cpp):
# a security update of any of them reaches the service with that library's own package, and
# their pages are shared with every other process that maps them (docs/ARCHITECTURE.md,
# "Cryptography and memory", has the measurement and the decision).
#
# RW_LINK_STATICALLY links them statically instead (-static-pie, every library from its
# archive) for one purpose: bench/compare_linking.sh measures both forms side by side. Sanitizer
# runtimes cannot be linked statically, so sanitizer builds never are. (A build directory
# configured before may still hold RW_STATIC_EXECUTABLES=ON, the former default: nothing reads it.)
if(RW_SANITIZE)
  set(RW_LINK_STATICALLY OFF CACHE BOOL "Link the executables statically (bench/compare_linking.sh only)" FORCE)
else()
  option(RW_LINK_STATICALLY "Link the executables statically (bench/compare_linking.sh only)" OFF)
endif()

# rw_static_executable(TARGET): links TARGET statically when RW_LINK_STATICALLY is on.
function(rw_static_executable target)
  if(RW_LINK_STATICALLY)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
