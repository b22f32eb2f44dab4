#!/usr/bin/env bash
# Walks the ifTable of a loopback snmpd with railwarden-snmp and with net-snmp's snmpwalk, in one
# run and interleaved (so load drift hits both alike), and prints the wall-time ratio.
# Goal: railwarden-snmp takes no more than 1.1 times snmpwalk's time.
#   BUILD_DIR=build RUNS=30 bench/walk_vs_snmpwalk.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${BUILD_DIR:-build}/tools/railwarden-snmp"
runs="${RUNS:-30}"
root=".1.3.6.1.2.1.2.2"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }

dir=$(mktemp -d /tmp/rw-walk-bench-XXXXXX)
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# net-snmp keeps its state here, never in the system's /var/lib/snmp; no MIB files are loaded.
export SNMP_PERSISTENT_DIR="$dir/tools" SNMPCONFPATH="$dir/tools" MIBS="" MIBDIRS="$dir/no-mibs"
mkdir -p "$dir/tools" "$dir/persist"
printf 'rocommunity kertum 127.0.0.1\n' >"$dir/snmpd.conf"
snmpd -f -Lf "$dir/snmpd.log" -C -c "$dir/snmpd.conf" --persistentDir="$dir/persist" -M "$dir/no-mibs" -m '' \
  "udp:127.0.0.1:$port" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT

for _ in $(seq 50); do
  snmpget -v2c -c kertum -m '' -r 0 -t 0.2 "127.0.0.1:$port" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && break
  sleep 0.2
done

ours_walk() { "$tool" -t 5s walk "127.0.0.1:$port" "$root"; }
netsnmp_walk() { snmpwalk -v2c -c kertum -On -m '' -r 0 -t 5 "127.0.0.1:$port" "$root"; }

n_ours=$(ours_walk | wc -l)
n_theirs=$(netsnmp_walk | wc -l)
[ "$n_ours" -eq "$n_theirs" ] || { echo "binding counts differ: $n_ours vs $n_theirs" >&2; exit 1; }

ours=0
theirs=0
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  ours_walk >/dev/null
  t1=$(date +%s%N)
  netsnmp_walk >/dev/null
  t2=$(date +%s%N)
  ours=$((ours + t1 - t0))
  theirs=$((theirs + t2 - t1))
done

awk -v o="$ours" -v t="$theirs" -v n="$runs" -v b="$n_ours" 'BEGIN {
  printf "ifTable walk, %d bindings, %d runs each\n", b, n
  printf "railwarden-snmp: %.2f ms per walk\n", o / n / 1e6
  printf "snmpwalk:        %.2f ms per walk\n", t / n / 1e6
  printf "ratio: %.3f (goal <= 1.1)\n", o / t
}'
