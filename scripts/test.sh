#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite (real snmpd, pysnmp and
# promtool peers included) through ctest. Arguments go to cmake's configure step (CI: -DRW_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh "$@"
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 600
