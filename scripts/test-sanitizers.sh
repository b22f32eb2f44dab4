#!/usr/bin/env bash
# Builds and runs the suite twice more, each sanitizer on what it can find; any report fails the run.
#   - AddressSanitizer with UndefinedBehaviorSanitizer (build-address-undefined): the labels unit,
#     integration and e2e. Memory and undefined behaviour hide in every path, the end-to-end tests'
#     hostile input above all; the deploy checks run Prometheus and promtool, not our code.
#   - ThreadSanitizer (build-thread): unit, integration, and the e2e tests labelled `threads` (the
#     threaded HTTP server and the pollers beside scrapes): races need two threads, and the other
#     end-to-end tests exercise one thread at a time where they matter.
# The slow, mostly sleeping checks (the loss counts, the ground link, the memory shortage) are
# registered in the plain build only. Both builds are -O1 with line tables only (-g1): what a
# sanitizer's report needs, at about half the compile time of -O2 -g.
#   scripts/test-sanitizers.sh [address,undefined|thread]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
[ $# -gt 0 ] || set -- address,undefined thread
for sanitizer in "$@"; do
  case "$sanitizer" in
  thread) labels='unit|integration|threads' ;;
  *) labels='unit|integration|e2e' ;;
  esac
  build_dir="build-${sanitizer//,/-}"
  BUILD_DIR="$build_dir" BUILD_TYPE=RelWithDebInfo scripts/build.sh -DRW_SANITIZE="$sanitizer" -DRW_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"
  ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 -L "$labels"
done
