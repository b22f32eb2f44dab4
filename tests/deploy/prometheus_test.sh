#!/usr/bin/env bash
# The monitoring configuration as the programs that read it read it: the example scrape
# configuration (promtool), the alert and recording rules (promtool, and vmalert, which evaluates
# them on the ground) with their unit tests, the forwarder's scrape configuration (vmagent), and
# the units of the forwarder and the ground (systemd-analyze: verify, and a sandbox exposure of at
# most 1.5). Every alert links its runbook.
set -euo pipefail
cd "$(dirname "$0")/../../deploy"
. ../tests/support/skip.sh
absent=()
for tool in promtool vmalert vmagent systemd-analyze python3; do command -v "$tool" >/dev/null || absent+=("$tool"); done
[ ${#absent[@]} -eq 0 ] || missing "${absent[*]}"

rules=(prometheus/railwarden.rules.yml prometheus/fleet.rules.yml prometheus/forward.rules.yml)
promtool check config prometheus/prometheus.yml
promtool check config prometheus/ground.yml
promtool check rules "${rules[@]}"
(cd prometheus && promtool test rules railwarden.rules.test.yml fleet.rules.test.yml forward.rules.test.yml)
for file in "${rules[@]}"; do
  vmalert -dryRun -rule="$file" -loggerLevel=ERROR
done
vmagent -promscrape.config=onboard/railwarden-forward.yml -promscrape.config.dryRun -loggerLevel=ERROR

units=(onboard/railwarden-forward.service ground/railwarden-ground-storage.service
  ground/railwarden-ground-auth.service ground/railwarden-ground-rules.service)
systemd-analyze verify "${units[@]}"
for unit in "${units[@]}"; do
  systemd-analyze security --offline=true --threshold=15 "$unit" >/dev/null ||
    { systemd-analyze security --offline=true "$unit" | tail -1; echo "$unit: exposure above 1.5"; exit 1; }
done

# runbook_url: BASE/ALERTNAME.md on every alert, one base for all.
/usr/bin/python3 - "${rules[@]}" <<'PY'
import sys
import yaml
bases, bad = set(), []
for path in sys.argv[1:]:
    for group in yaml.safe_load(open(path))["groups"]:
        for rule in group["rules"]:
            if "alert" not in rule:
                continue
            url = rule.get("annotations", {}).get("runbook_url", "")
            base, _, page = url.rpartition("/")
            if page != rule["alert"] + ".md":
                bad.append("%s: %s" % (rule["alert"], url or "no runbook_url"))
            bases.add(base)
if bad or len(bases) != 1:
    sys.exit("runbook links: %s; bases: %s" % (bad, sorted(bases)))
print("runbook_url on every alert, under %s/" % bases.pop())
PY
