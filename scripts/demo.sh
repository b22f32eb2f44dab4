#!/usr/bin/env bash
# Installs the dependencies, builds the service and runs it as the local demo unit (demo/) until
# Ctrl-C, polling a private snmpd on 127.0.0.1:16161 (demo/snmpd.conf) as its switches and CCU.
# Ports: RAILWARDEN__SERVICE__PORT and RAILWARDEN__METRICS__PROMETHEUS__PORT override the demo's
# 8080 and 9100.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
BUILD_DIR="$build_dir" BUILD_TARGETS=railwarden scripts/build.sh

# The demo's devices: one snmpd with a private configuration and state, never the system's.
state=/tmp/railwarden-demo/snmpd
mkdir -p "$state"
snmpd -C -c demo/snmpd.conf --persistentDir="$state" -f -Lf "$state/snmpd.log" -M /dev/null 127.0.0.1:16161 &
snmpd_pid=$!
trap 'kill "$snmpd_pid" 2>/dev/null || true; wait "$snmpd_pid" 2>/dev/null || true' EXIT

set -a
# shellcheck source=../demo/env
. demo/env
set +a
metrics="http://127.0.0.1:${RAILWARDEN__METRICS__PROMETHEUS__PORT:-9100}/metrics"
echo "railwarden demo: health on http://127.0.0.1:${RAILWARDEN__SERVICE__PORT:-8080}/readyz," \
  "metrics on $metrics (device gauges from the first 2 s poll on,"\
  "e.g. curl -s $metrics | grep ^switches_front_); Ctrl-C stops it" >&2
"$build_dir/src/app/railwarden" -config demo/railwarden.yml
