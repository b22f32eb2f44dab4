#!/usr/bin/env bash
# Builds and runs the whole suite twice more: under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for sanitizer in address,undefined thread; do
  build_dir="build-${sanitizer//,/-}"
  BUILD_DIR="$build_dir" scripts/build.sh -DRW_SANITIZE="$sanitizer" -DRW_BUILD_BENCH=OFF
  ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600
done
