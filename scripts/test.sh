#!/usr/bin/env bash
# Installs the dependencies, builds the shipped build (scripts/build.sh), and runs the whole test
# suite (real snmpd, pysnmp, promtool and forwarding peers included) through ctest. Arguments go to
# cmake's configure step (CI: -DRW_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh "$@"
# Two tests per core: the suite mostly waits on its peers, time-outs and outages (its processes use
# the CPU about a fifth of its wall time), and every test holds under load. The slowest start
# first (their COST), so the rest run beside them.
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$((2 * $(nproc)))" --timeout 600
