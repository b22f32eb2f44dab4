"""Every alert of the ground's rules (deploy/prometheus/*.rules.yml) has its runbook,
docs/runbooks/ALERTNAME.md, and a runbook_url, where it has one, that names that page."""
import glob
import os
import sys

import yaml

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def main():
    alerts = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "deploy", "prometheus", "*.rules.yml"))):
        with open(path) as f:
            for group in yaml.safe_load(f).get("groups", []):
                for rule in group.get("rules", []):
                    if "alert" in rule:
                        alerts[rule["alert"]] = (os.path.basename(path), rule.get("annotations", {}).get("runbook_url"))
    runbooks = {os.path.basename(p)[:-3] for p in glob.glob(os.path.join(ROOT, "docs", "runbooks", "*.md"))} - {"README"}
    problems = []
    for alert, (rules, url) in sorted(alerts.items()):
        if alert not in runbooks:
            problems.append("%s (%s): no docs/runbooks/%s.md" % (alert, rules, alert))
        if url is not None and not url.endswith("/docs/runbooks/%s.md" % alert):
            problems.append("%s (%s): runbook_url %s does not name docs/runbooks/%s.md" % (alert, rules, url, alert))
    for line in problems:
        print(line)
    print("%d alerts, %d runbooks, %d problems" % (len(alerts), len(runbooks), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
