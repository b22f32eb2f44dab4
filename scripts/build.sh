#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}. Extra arguments go to cmake's configure step.
#
# By default this is the shipped build: Release with Debian's build flags (dpkg-buildflags with
# every hardening feature: -D_FORTIFY_SOURCE, the stack protector, relro and bindnow), -O2 as
# Debian builds, without -g (the package is stripped). The plain test suite runs these very
# executables and scripts/package.sh packs them, so what was tested is what ships.
# BUILD_TYPE=NAME configures that CMake build type instead, with the compiler's own flags
# (scripts/test-sanitizers.sh uses it).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [ -z "${BUILD_TYPE:-}" ]; then
  # Without Debian's -ffile-prefix-map (reproducible=-fixfilepath): it would turn the source paths
  # of log lines into "./src/...", where the build's own -fmacro-prefix-map gives "src/...".
  eval "$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath" DEB_CFLAGS_MAINT_STRIP=-g \
    DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --export=sh)"
  # Release only for -DNDEBUG: the optimisation level is Debian's (-O2), not CMake's -O3.
  set -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" "$@"
else
  set -- -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@"
fi
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
