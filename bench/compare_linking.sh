#!/usr/bin/env bash
# Static or shared: builds railwarden twice in Release, against Debian's shared libraries (as the
# package ships it) and statically (-static-pie, RW_LINK_STATICALLY), then measures both beside
# prometheus-snmp-exporter on bench/compare_exporter.sh's workload at 10 and 30 devices, in one run:
# peak RSS, RSS, PSS and USS of each process, and (MEMORY_MAP=1, the default here) where each
# railwarden's memory goes, file by file, on standard error.
#   bench/compare_linking.sh [extra cmake arguments, e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache]
# PSS depends on what else runs: a library page shared with N processes counts 1/N. USS does not:
# it is what the process alone costs. Needs what bench/compare_exporter.sh needs.
set -euo pipefail
cd "$(dirname "$0")/.."
shared="${SHARED_BUILD_DIR:-build-linking-shared}"
static="${STATIC_BUILD_DIR:-build-linking-static}"
for variant in "$shared:OFF" "$static:ON"; do
  dir="${variant%:*}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRW_BUILD_TESTS=OFF -DRW_BUILD_BENCH=OFF \
    -DRW_LINK_STATICALLY="${variant#*:}" "$@" >/dev/null
  cmake --build "$dir" --target railwarden >/dev/null
done
BUILD_DIRS="$shared $static" CPU_TABLE=0 MEMORY_DEVICES="${MEMORY_DEVICES:-10 30}" \
  MEMORY_MAP="${MEMORY_MAP-1}" bench/compare_exporter.sh
