#!/usr/bin/env bash
# Times `railwarden-fleet check` on a generated fleet of 200 train types x 50 ranges x 40 devices
# (20 switches, 19 WAPs and the CCU per range; 400,000 devices in all) and prints the best and the
# median of RUNS runs. FORM=shared (default) writes each train type's device layout once and names
# it from its 50 ranges through YAML aliases, as large fleet files do (1.3 MB); FORM=written
# writes out every device of every range (17 MB), where yaml-cpp's parsing dominates.
# Goal: under one second per check of the shared form.
# The check runs with the heap in huge pages, as railwarden-fleet(1) suggests for large fleets;
# set GLIBC_TUNABLES (even empty) to run it otherwise.
#   BUILD_DIR=build-release RUNS=5 bench/fleet_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${BUILD_DIR:-build}/tools/railwarden-fleet"
runs="${RUNS:-5}"
export GLIBC_TUNABLES="${GLIBC_TUNABLES-glibc.malloc.hugetlb=1:glibc.malloc.top_pad=268435456}"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }

dir=$(mktemp -d /tmp/rw-fleet-bench-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
fleet="$dir/fleet.yml"
python3 - "$fleet" "${FORM:-shared}" <<'GENERATE'
import sys

path, form = sys.argv[1], sys.argv[2]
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


def devices(t, pad, anchors):
    """The device groups of one unit of train type t: 20 switches, 19 WAPs and the CCU."""
    a = (lambda name: f" &{name}{t}") if anchors else (lambda name: "")
    lines = [f"switches:{a('switches')}", "  snmp_version: 2", "  location:"]
    lines += [f"    sw{i}: {{IP: 0.0.0.{10 + i}}}" for i in range(20)]
    lines += ["  snmp_items: *switch_items", "  walk_items: *if_walk", f"WAPs:{a('waps')}", "  snmp_version: 2",
              "  location:"]
    lines += [f"    wap{i}: {{IP: 0.0.0.{100 + i}}}" for i in range(19)]
    lines += ["  snmp_items: *switch_items", f"CCU:{a('ccu')}", "  IP: 0.0.0.1", "  snmp_version: 3",
              "  snmp_items: *switch_items"]
    return [pad + line for line in lines]


for t in range(200):
    out.append(f"  TYPE{t:03d}:")
    if form == "shared":  # one device layout per train type, named by every range through aliases
        out += ["    layout:"] + devices(t, " " * 6, True)
    out.append("    ranges:")
    for r in range(50):
        key = f'"{r * 100}-{r * 100 + 99}"'
        if form == "shared":
            out.append(f"      {key}: {{subtype: sub{r}, cars: 8, switches: *switches{t}, WAPs: *waps{t}, "
                       f"CCU: *ccu{t}}}")
        else:  # every range writes out its devices
            out += [f"      {key}:", f"        subtype: sub{r}", "        cars: 8"] + devices(t, " " * 8, False)
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
GENERATE
echo "fleet: $(wc -l <"$fleet") lines, $(du -h "$fleet" | cut -f1)"

# Wall and CPU (user + system) milliseconds of each run: on a shared machine the CPU time is the
# steadier figure.
TIMEFORMAT='%R %U %S'
walls=()
cpus=()
for _ in $(seq "$runs"); do
  { time "$tool" check "$fleet" >"$dir/findings" 2>"$dir/stderr"; } 2>"$dir/time" ||
    { echo "check failed:" >&2; head "$dir/findings" "$dir/stderr" >&2; exit 1; }
  read -r real user sys <"$dir/time"
  walls+=("$(awk -v r="$real" 'BEGIN { printf "%d", r * 1000 }')")
  cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')")
done
[ -s "$dir/findings" ] && { echo "unexpected findings:" >&2; head "$dir/findings" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
echo "railwarden-fleet check: wall best $(best "${walls[@]}") ms, median $(median "${walls[@]}") ms;" \
  "CPU best $(best "${cpus[@]}") ms, median $(median "${cpus[@]}") ms over $runs runs (goal: < 1000 ms)"
