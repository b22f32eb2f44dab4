#!/usr/bin/env bash
# railwarden against Debian's prometheus-snmp-exporter on the same snmpd workload, in one run:
# DEVICES switches (device entries), each 20 scalars + a 48x8 table = 404 values, polled every
# second for WINDOW seconds. The exporter is scraped every second for every device by a curl
# loop; a minimal blocking net-snmp client (bench/minimal_snmp_client.c) does the same walks as
# the floor. Prints CPU milliseconds per 1,000 values and peak resident memory (VmHWM), with
# ratios, then the memory of each process at MEMORY_DEVICES devices after MEMORY_WINDOW seconds:
# peak RSS, RSS, PSS (shared pages divided among the processes that map them) and USS (pages no
# other process maps), from /proc/PID/smaps_rollup. BUILD_DIRS names several railwarden builds
# for the memory table (the CPU table uses the first); CPU_TABLE=0 leaves the CPU table out.
#   BUILD_DIR=build WINDOW=30 DEVICES=10 MEMORY_DEVICES="10 30 100" [MEMORY_MAP=1] bench/compare_exporter.sh
#   BUILD_DIRS="build-a build-b" CPU_TABLE=0 MEMORY_DEVICES="10 30" bench/compare_exporter.sh
# Needs snmpd, prometheus-snmp-exporter, curl and libsnmp-dev (for the C client).
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a builds <<<"${BUILD_DIRS:-${BUILD_DIR:-build}}"
for build in "${builds[@]}"; do
  [ -x "$build/src/app/railwarden" ] || { echo "build $build/src/app/railwarden first" >&2; exit 1; }
done
exe="${builds[0]}/src/app/railwarden"
window="${WINDOW:-30}"
devices="${DEVICES:-10}"
memory_devices="${MEMORY_DEVICES-$devices 30 100}"
memory_window="${MEMORY_WINDOW:-15}"
warmup=3
values_per_device=404

work=$(mktemp -d /tmp/rw-compare-XXXXXX)
cleanup() {
  local pids
  pids=$(jobs -p)
  [ -n "$pids" ] && kill $pids 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  /usr/bin/python3 -c "import socket; s=socket.socket(socket.AF_INET, socket.SOCK_$1); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"
}

# --- the agent: 20 scalars under .1.3.6.1.4.1.99999.1 and a 48-row, 8-column table under .2 ---
scalar_root=.1.3.6.1.4.1.99999.1
table_root=.1.3.6.1.4.1.99999.2
scalars=()
for s in $(seq 1 20); do scalars+=("$scalar_root.$s.0"); done
{
  echo "rocommunity kertum 127.0.0.1"
  echo "dontLogTCPWrappersConnects yes"
  for s in $(seq 1 20); do echo "override $scalar_root.$s.0 integer $((s * 1000))"; done
  types=(integer counter integer counter counter integer counter integer)
  for c in $(seq 1 8); do
    for r in $(seq 1 48); do echo "override $table_root.1.$c.$r ${types[c - 1]} $((c * 100000 + r))"; done
  done
} >"$work/snmpd.conf"
agent_port=$(free_port DGRAM)
export SNMP_PERSISTENT_DIR="$work/tools" SNMPCONFPATH="$work/tools" MIBS="" MIBDIRS="$work/no-mibs"
mkdir -p "$work/tools" "$work/persist"
snmpd -f -Lf "$work/snmpd.log" -C -c "$work/snmpd.conf" --persistentDir="$work/persist" -M "$work/no-mibs" -m '' \
  "udp:127.0.0.1:$agent_port" &
for _ in $(seq 50); do
  snmpget -v2c -c kertum -r 0 -t 0.2 "127.0.0.1:$agent_port" "${scalars[0]}" >/dev/null 2>&1 && break
  sleep 0.2
done
walked=$(snmpwalk -v2c -c kertum -On -r 0 "127.0.0.1:$agent_port" "$table_root" | wc -l)
[ "$walked" -eq 384 ] || { echo "agent serves $walked table values, not 384" >&2; exit 1; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
# "RSS PSS USS" in kB; USS counts the private pages, clean or dirty.
rss_pss_uss_kb() {
  awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} /^Private_(Clean|Dirty|Hugetlb):/ {u += $2} END {print r, p, u}' \
    "/proc/$1/smaps_rollup"
}
ms_per_1000() { awk -v t="$1" -v v="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t * 1000 / hz / v * 1000 }'; }

# --- railwarden: one fleet entry per device, all asking the one agent ---
write_railwarden_config() {  # DEVICES REPETITIONS
  local n=$1 reps=$2
  {
    echo "train_types:"; echo "  BENCH:"; echo "    ranges:"; echo "      1-9:"; echo "        switches:"
    echo "          snmp_version: 2"; echo "          location:"
    for i in $(seq -w 1 "$n"); do echo "            sw$i: {IP: '0.0.0.1:$agent_port'}"; done
    echo "          snmp_items:"
    for s in $(seq 1 20); do echo "            scalar$s: $scalar_root.$s.0"; done
    echo "          walk_items:"
    echo "            ports:"; echo "              oid: $table_root"; echo "              index_start: 1"
    echo "              total_fields: 8"; echo "              fields:"
    for c in $(seq 0 7); do echo "                - {name: col$c, stride: $c}"; done
  } >"$work/fleet.yml"
  cat >"$work/railwarden.yml" <<YAML
logging: {stdout_level: warning}
service:
  port: $(free_port STREAM)
  fleet_file: $work/fleet.yml
  snmp: {interval: 1s, timeout: 2s, max_repetitions: $reps, user: u, security_level: noAuthNoPriv, auth_protocol: NoAuth, priv_protocol: NoPriv}
metrics: {prometheus: {port: $rw_metrics_port, enabled: true}}
YAML
}

# Prints "CPU_TICKS VALUES PEAK_KB RSS_KB PSS_KB USS_KB" of railwarden polling DEVICES devices for
# SECONDS; EXE (default: the first build's) is the executable.
run_railwarden() {  # DEVICES REPETITIONS SECONDS [EXE]
  local n=$1 reps=$2 secs=$3 exe=${4:-$exe}
  rw_metrics_port=$(free_port STREAM)
  write_railwarden_config "$n" "$reps"
  HOSTNAME=localhost ZARN_RSU_TYPE=BENCH ZARN_RSU_NR=5 "$exe" -config "$work/railwarden.yml" >"$work/rw.out" 2>&1 &
  local pid=$!
  local series=0 _
  for _ in $(seq 60); do  # until every device has been polled once
    sleep 0.5
    series=$(curl -s "http://127.0.0.1:$rw_metrics_port/metrics" | grep -cE '^switches_sw[0-9]+_(scalar|ports)' || true)
    [ "$series" -eq $((n * values_per_device)) ] && break
  done
  sleep "$warmup"
  # A machine too loaded to poll every device within the wait is reported, not hidden.
  [ "$series" -eq $((n * values_per_device)) ] ||
    echo "warning: railwarden exposes $series of $((n * values_per_device)) device series" >&2
  local t0 t1
  t0=$(cpu_ticks $pid)
  sleep "$secs"
  t1=$(cpu_ticks $pid)
  echo "$((t1 - t0)) $((n * values_per_device * secs)) $(peak_kb $pid) $(rss_pss_uss_kb $pid)"
  # MEMORY_MAP=1: where railwarden's memory goes, mapping by mapping, on standard error.
  [ -z "${MEMORY_MAP:-}" ] || { echo "$exe at $n devices:"; bench/memory_map.py $pid; } >&2
  kill $pid
  wait $pid 2>/dev/null || true
}

# --- the exporter: one module with the same get and walk ---
write_exporter_config() {  # REPETITIONS
  {
    echo "bench:"
    echo "  version: 2"; echo "  auth: {community: kertum}"; echo "  max_repetitions: $1"
    echo "  retries: 0"; echo "  timeout: 2s"
    echo "  get:"
    for s in "${scalars[@]}"; do echo "  - ${s#.}"; done
    echo "  walk: [${table_root#.}]"
    echo "  metrics:"
    for s in $(seq 1 20); do
      echo "  - {name: bench_scalar$s, oid: ${scalar_root#.}.$s, type: gauge}"
    done
    for c in $(seq 1 8); do
      echo "  - name: bench_col$c"; echo "    oid: ${table_root#.}.1.$c"; echo "    type: gauge"
      echo "    indexes: [{labelname: row, type: gauge}]"
    done
  } >"$work/snmp.yml"
}

scrape_round() {  # PORT DEVICES OUT: every device once, concurrently as a Prometheus server would
  local port=$1 n=$2 out=$3 d pids=()
  for d in $(seq "$n"); do
    { curl -s "http://127.0.0.1:$port/snmp?module=bench&target=127.0.0.1:$agent_port" | grep -c '^bench_' >>"$out"; } &
    pids+=($!)
  done
  wait "${pids[@]}"
}

# Prints "CPU_TICKS VALUES PEAK_KB RSS_KB PSS_KB USS_KB" of the exporter scraped for DEVICES
# devices every second.
run_exporter() {  # DEVICES REPETITIONS SECONDS
  local n=$1 reps=$2 secs=$3 port
  write_exporter_config "$reps"
  port=$(free_port STREAM)
  prometheus-snmp-exporter --config.file="$work/snmp.yml" --web.listen-address="127.0.0.1:$port" \
    --log.level=warn >"$work/exporter.out" 2>&1 &
  local pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
  : >"$work/counts"
  scrape_round "$port" "$n" "$work/counts"
  local first
  first=$(head -1 "$work/counts")
  [ "$first" -eq "$values_per_device" ] || echo "warning: exporter gives $first samples, not $values_per_device" >&2
  : >"$work/counts"
  local t0 t1 start tick
  t0=$(cpu_ticks $pid)
  start=$(date +%s.%N)
  for tick in $(seq "$secs"); do
    scrape_round "$port" "$n" "$work/counts"
    sleep "$(awk -v s="$start" -v t="$tick" -v now="$(date +%s.%N)" 'BEGIN { w = s + t - now; print (w > 0 ? w : 0) }')"
  done
  t1=$(cpu_ticks $pid)
  echo "$((t1 - t0)) $(awk '{v += $1} END {print v}' "$work/counts") $(peak_kb $pid) $(rss_pss_uss_kb $pid)"
  kill $pid
  wait $pid 2>/dev/null || true
}

# --- the minimal C client ---
client="$work/minimal_snmp_client"
cc -O2 -o "$client" bench/minimal_snmp_client.c $(net-snmp-config --libs) 2>"$work/cc.out" ||
  { cat "$work/cc.out" >&2; exit 1; }
run_client() {  # DEVICES REPETITIONS SECONDS -> "CPU_MS VALUES"
  "$client" "127.0.0.1:$agent_port" kertum "$1" "$3" "$2" "$table_root" "${scalars[@]}" |
    sed -E 's/values=([0-9]+) cpu_ms=([0-9.]+)/\2 \1/'
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

if [ "${CPU_TABLE:-1}" != 0 ]; then
  echo "workload: $devices devices x $values_per_device values, polled every second, ${window} s window" >&2
  read -r ex25_t ex25_v ex25_m _ < <(run_exporter "$devices" 25 "$window")
  read -r ex1_t ex1_v ex1_m _ < <(run_exporter "$devices" 1 "$window")
  read -r rw_t rw_v rw_m _ < <(run_railwarden "$devices" 0 "$window")
  read -r rwb_t rwb_v rwb_m _ < <(run_railwarden "$devices" 25 "$window")
  read -r c1_ms c1_v < <(run_client "$devices" 0 "$window")
  read -r c25_ms c25_v < <(run_client "$devices" 25 "$window")

  ex25=$(ms_per_1000 "$ex25_t" "$ex25_v")
  ex1=$(ms_per_1000 "$ex1_t" "$ex1_v")
  rw=$(ms_per_1000 "$rw_t" "$rw_v")
  rwb=$(ms_per_1000 "$rwb_t" "$rwb_v")
  c1=$(awk -v m="$c1_ms" -v v="$c1_v" 'BEGIN { printf "%.2f", m / v * 1000 }')
  c25=$(awk -v m="$c25_ms" -v v="$c25_v" 'BEGIN { printf "%.2f", m / v * 1000 }')
  echo "| run | CPU ms per 1,000 values | peak RSS |"
  echo "|---|---|---|"
  echo "| exporter, GETBULK max_repetitions 25 (its default) | $ex25 | $(mb "$ex25_m") |"
  echo "| exporter, max_repetitions 1 | $ex1 | $(mb "$ex1_m") |"
  echo "| railwarden, GETNEXT (default) | $rw ($(ratio "$rw" "$ex1")x of mr 1) | $(mb "$rw_m") ($(ratio "$rw_m" "$ex1_m")x of mr 1, $(ratio "$rw_m" "$ex25_m")x of mr 25) |"
  echo "| railwarden, GETBULK 25 | $rwb ($(ratio "$rwb" "$ex25")x of mr 25) | $(mb "$rwb_m") |"
  echo "| minimal blocking C client, GETNEXT | $c1 ($(ratio "$c1" "$ex1")x of mr 1; railwarden $(ratio "$rw" "$c1")x of it) | – |"
  echo "| minimal blocking C client, GETBULK 25 | $c25 (railwarden GETBULK $(ratio "$rwb" "$c25")x of it) | – |"
  echo
fi

[ -z "$memory_devices" ] && exit 0
echo "memory after ${memory_window} s of polling every second" >&2
echo "| devices | process | peak RSS | RSS | PSS | USS |"
echo "|---|---|---|---|---|---|"
for n in $memory_devices; do
  read -r _ _ peak rss pss uss < <(run_exporter "$n" 25 "$memory_window")
  echo "| $n | prometheus-snmp-exporter (mr 25) | $(mb "$peak") | $(mb "$rss") | $(mb "$pss") | $(mb "$uss") |"
  for build in "${builds[@]}"; do
    read -r _ _ peak rss pss uss < <(run_railwarden "$n" 0 "$memory_window" "$build/src/app/railwarden")
    echo "| $n | railwarden ($build) | $(mb "$peak") | $(mb "$rss") | $(mb "$pss") | $(mb "$uss") |"
  done
done
