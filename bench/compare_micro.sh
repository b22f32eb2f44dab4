#!/usr/bin/env bash
# The Google Benchmark programs of two builds side by side, one program after the other, so that
# both see the same machine: the median time of each benchmark, old and new, and their ratio. The
# time is CPU time, except for benchmarks timed in real time (their name ends in "real_time"),
# whose CPU time is only that of the benchmark's own thread.
#   bench/compare_micro.sh OLD_BENCH_DIR NEW_BENCH_DIR [REPETITIONS]
# A directory holds the *_bench programs (a build's bench/ directory, or copies of them). Set
# MALLOC=service to run both under the service's own malloc settings (app/memory.cpp) instead of
# glibc's defaults.
set -euo pipefail
old="$1" new="$2" reps="${3:-5}"
programs=(devicemetrics_bench metrics_bench snmp_bench poll_cycle_bench)
if [ "${MALLOC:-}" = service ]; then
  export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=65536:glibc.malloc.arena_max=1
fi
medians() {  # PROGRAM: "NAME CPU_TIME UNIT" per benchmark
  "$1" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      print name, (name ~ /real_time$/ ? $3 : $4), $5
    }'
}
echo "| benchmark | old (median) | new | new/old |"
echo "|---|---|---|---|"
for program in "${programs[@]}"; do
  [ -x "$old/$program" ] && [ -x "$new/$program" ] || { echo "skipping $program: not in both" >&2; continue; }
  join <(medians "$old/$program" | sort) <(medians "$new/$program" | sort) |
    awk '{ printf "| %s | %.4g %s | %.4g %s | %.2f |\n", $1, $2, $3, $4, $5, $4 / $2 }'
done
