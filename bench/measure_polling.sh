#!/usr/bin/env bash
# Resident memory of the whole service polling 30 devices of about 200 values each against a
# loopback snmpd, and the service's CPU share while it does. Usage: bench/measure_polling.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$build/src/app/railwarden"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; cat "$work/out" | tail -5 >&2; rm -rf "$work"' EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
snmpd -C -c demo/snmpd.conf --persistentDir="$work/persist" -f -Lf "$work/snmpd.log" -M /dev/null "127.0.0.1:$port" &
sleep 1.5

{
  echo "train_types:"; echo "  BENCH:"; echo "    ranges:"; echo "      1-9:"; echo "        switches:"
  echo "          snmp_version: 2"; echo "          location:"
  for i in $(seq -w 1 30); do echo "            sw$i: {IP: '0.0.0.1:$port'}"; done
  echo "          snmp_items:"
  cols=(1 3 4 5 6 7)
  for i in $(seq 0 23); do echo "            sys$i: .1.3.6.1.2.1.1.${cols[i % 6]}.0"; done
  echo "          walk_items:"
  for w in ifTable ifTableAgain ifTableThird; do
    echo "            $w:"; echo "              oid: .1.3.6.1.2.1.2.2"; echo "              index_start: 1"
    echo "              total_fields: 22"; echo "              fields:"
    for s in $(seq 0 20); do echo "                - {name: f$s, stride: $s}"; done
  done
} >"$work/fleet.yml"
cat >"$work/railwarden.yml" <<YAML
logging: {stdout_level: warning}
service:
  port: $sport
  fleet_file: $work/fleet.yml
  snmp: {interval: 5s, timeout: 2s, user: u, security_level: noAuthNoPriv, auth_protocol: NoAuth, priv_protocol: NoPriv}
metrics: {prometheus: {port: $mport, enabled: true}}
YAML
HOSTNAME=localhost ZARN_RSU_TYPE=BENCH ZARN_RSU_NR=5 "$exe" -config "$work/railwarden.yml" >"$work/out" 2>&1 &
pid=$!
sleep 12  # two poll cycles
ticks0=$(awk '{print $14+$15}' /proc/$pid/stat); t0=$(date +%s.%N)
sleep 20
ticks1=$(awk '{print $14+$15}' /proc/$pid/stat); t1=$(date +%s.%N)
families=$(curl -s "http://127.0.0.1:$mport/metrics" | grep -c '^switches_' || true)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
hz=$(getconf CLK_TCK)
echo "device families exposed: $families (30 devices)"
echo "resident memory: $((rss / 1024)) MiB ($rss kB)"
awk -v a="$ticks0" -v b="$ticks1" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "service CPU while polling: %.2f%% of one core over %.1f s\n", 100*(b-a)/hz/(t1-t0), t1-t0 }'
