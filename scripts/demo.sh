#!/usr/bin/env bash
# Installs the dependencies, builds the service and runs it as the local demo unit (demo/), polling
# a private snmpd per device on 127.0.0.1 (demo/snmpd.conf): the front switch on 16161, the rear
# switch on 16162, the CCU on 16163.
#   scripts/demo.sh            in the foreground until Ctrl-C
#   scripts/demo.sh setup      in the background; then e.g. build/tools/railwarden-status -config demo/railwarden.yml
#   scripts/demo.sh stop rear  stops one device's agent (front, rear or CCU) to see a device that is down
#   scripts/demo.sh teardown   stops the service and the agents
# Ports: RAILWARDEN__SERVICE__PORT and RAILWARDEN__METRICS__PROMETHEUS__PORT override the demo's
# 8080 and 8180. State and logs: /tmp/railwarden-demo.
set -euo pipefail
cd "$(dirname "$0")/.."
state=/tmp/railwarden-demo
declare -A agent_ports=([front]=16161 [rear]=16162 [CCU]=16163)

stop_pid() {  # PIDFILE: ends the process it names, if it still runs
  [ -f "$1" ] || return 0
  local pid
  pid="$(cat "$1")"
  rm -f "$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

case "${1:-run}" in
teardown)
  stop_pid "$state/railwarden.pid"
  for device in "${!agent_ports[@]}"; do stop_pid "$state/agent-$device.pid"; done
  exit 0
  ;;
stop)
  [ -n "${agent_ports[${2:-}]:-}" ] || { echo "usage: scripts/demo.sh stop front|rear|CCU" >&2; exit 2; }
  stop_pid "$state/agent-$2.pid"
  exit 0
  ;;
run | setup) ;;
*)
  echo "usage: scripts/demo.sh [setup|stop DEVICE|teardown]" >&2
  exit 2
  ;;
esac

scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
BUILD_DIR="$build_dir" BUILD_TARGETS="railwarden railwarden-status" scripts/build.sh

# The demo's devices: one snmpd each, with a private configuration and state, never the system's.
mkdir -p "$state"
for device in "${!agent_ports[@]}"; do
  stop_pid "$state/agent-$device.pid"
  mkdir -p "$state/snmpd-$device"
  snmpd -C -c demo/snmpd.conf --persistentDir="$state/snmpd-$device" -f -Lf "$state/snmpd-$device.log" -M /dev/null \
    "127.0.0.1:${agent_ports[$device]}" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/agent-$device.pid"
done

set -a
# shellcheck source=../demo/env
. demo/env
set +a
metrics="http://127.0.0.1:${RAILWARDEN__METRICS__PROMETHEUS__PORT:-8180}/metrics"
if [ "${1:-run}" = setup ]; then
  stop_pid "$state/railwarden.pid"
  "$build_dir/src/app/railwarden" -config demo/railwarden.yml </dev/null >"$state/railwarden.out" 2>&1 &
  echo $! >"$state/railwarden.pid"
  echo "railwarden demo in the background: metrics on $metrics;" \
    "$build_dir/tools/railwarden-status -config demo/railwarden.yml shows its devices;" \
    "scripts/demo.sh teardown stops it" >&2
  exit 0
fi
trap 'for device in "${!agent_ports[@]}"; do stop_pid "$state/agent-$device.pid"; done' EXIT
echo "railwarden demo: health on http://127.0.0.1:${RAILWARDEN__SERVICE__PORT:-8080}/readyz," \
  "metrics on $metrics (device gauges from the first 2 s poll on,"\
  "e.g. curl -s $metrics | grep ^switches_front_); Ctrl-C stops it" >&2
"$build_dir/src/app/railwarden" -config demo/railwarden.yml
