#!/usr/bin/env bash
# Times `railwarden-fleet check` on a generated fleet of 200 train types x 50 ranges x 40 devices
# (20 switches, 19 WAPs and the CCU per range; items shared through YAML anchors, as large fleet
# files write them) and prints the best and the median of RUNS runs.
# Goal: under one second per check.
#   BUILD_DIR=build-release RUNS=5 bench/fleet_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${BUILD_DIR:-build}/tools/railwarden-fleet"
runs="${RUNS:-5}"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }

dir=$(mktemp -d /tmp/rw-fleet-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fleet="$dir/fleet.yml"
python3 - "$fleet" <<'GENERATE'
import sys

out = ["common:",
       "  switch_items: &switch_items",
       "    sysName: .1.3.6.1.2.1.1.5.0",
       "    sysUpTime: .1.3.6.1.2.1.1.3.0",
       "  if_walk: &if_walk",
       "    ifTable:",
       "      oid: .1.3.6.1.2.1.2.2",
       "      index_start: 1",
       "      total_fields: 22",
       "      fields:",
       "        - {name: ifDescr, stride: 1}",
       "        - {name: ifPhysAddress, stride: 5, format: hex}",
       "        - {name: ifOperStatus, stride: 7}",
       "        - {name: ifInOctets, stride: 9}",
       "        - {name: ifOutOctets, stride: 15}",
       "train_types:"]
for t in range(200):
    out += [f"  TYPE{t:03d}:", "    ranges:"]
    for r in range(50):
        out += [f'      "{r * 100}-{r * 100 + 99}":', f"        subtype: sub{r}", "        cars: 8",
                "        switches:", "          snmp_version: 2", "          location:"]
        out += [f"            sw{i}: {{IP: 0.0.0.{10 + i}}}" for i in range(20)]
        out += ["          snmp_items: *switch_items", "          walk_items: *if_walk",
                "        WAPs:", "          snmp_version: 2", "          location:"]
        out += [f"            wap{i}: {{IP: 0.0.0.{100 + i}}}" for i in range(19)]
        out += ["          snmp_items: *switch_items",
                "        CCU:", "          IP: 0.0.0.1", "          snmp_version: 3",
                "          snmp_items: *switch_items"]
with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
GENERATE
echo "fleet: $(wc -l <"$fleet") lines, $(du -h "$fleet" | cut -f1)"

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$tool" check "$fleet" >"$dir/findings" || { echo "check failed:" >&2; head "$dir/findings" >&2; exit 1; }
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
done
[ -s "$dir/findings" ] && { echo "unexpected findings:" >&2; head "$dir/findings" >&2; exit 1; }
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "railwarden-fleet check: best ${sorted[0]} ms, median ${sorted[$(( runs / 2 ))]} ms over $runs runs (goal: < 1000 ms)"
