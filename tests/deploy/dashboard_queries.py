"""Runs every query of the Grafana dashboards in deploy/grafana/ against a ground's Prometheus query
API, for one train, and names each panel that shows nothing for it.

    python3 tests/deploy/dashboard_queries.py --url BASE --train-type T --rsu N

BASE is the part of the query API's address before /api/v1 (http://127.0.0.1:9090 for Prometheus,
http://127.0.0.1:8428 for VictoriaMetrics). The dashboards' variables are filled for the train:
$train_type and $rsu_number with T and N, $datasource is the ground, and a variable of the train's
devices ($device) takes each of its values in turn, asked of the API with the variable's own
label_values query; Grafana's interval variables get fixed values. Every query of every panel (rows
included) is evaluated as an instant query at the ground's present time.

Exit status 0 when every query gave at least one series, 1 naming each panel (dashboard, title,
query, and the device where one applies) that gave none or that the API refused, 2 for a bad command
line or a dashboard that is not valid JSON."""
import argparse
import glob
import json
import os
import re
import sys
import urllib.parse
import urllib.request

DASHBOARDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "grafana")
# Grafana's own interval variables, with the values a panel of a few hours would get.
BUILTINS = {"__rate_interval": "5m", "__interval": "1m", "__range": "1h", "__range_s": "3600",
            "__interval_ms": "60000"}
LABEL_VALUES = re.compile(r"^label_values\((?:(.*),\s*)?([A-Za-z_][A-Za-z0-9_]*)\)$")


class Api:
    def __init__(self, base, timeout=30):
        self.base = re.sub(r"/api/v1/?$", "", base.rstrip("/"))
        self.timeout = timeout

    def get(self, path, params):
        url = "%s/api/v1/%s?%s" % (self.base, path, urllib.parse.urlencode(params, doseq=True))
        try:
            with urllib.request.urlopen(url, timeout=self.timeout) as answer:
                body = json.load(answer)
        except urllib.error.HTTPError as e:  # Prometheus answers a bad query with 400 and a JSON error
            body = json.load(e)
        if body.get("status") != "success":
            raise RuntimeError("%s: %s" % (body.get("errorType", "error"), body.get("error", body)))
        return body["data"]

    def series_count(self, expr):
        return len(self.get("query", {"query": expr})["result"])

    def label_values(self, label, match):
        params = {"match[]": [match]} if match else {}
        return sorted(self.get("label/%s/values" % label, params))


def fill(text, values):
    """Replaces $name, ${name} and [[name]] with the variable's value; unknown names stay."""
    def one(m):
        name = m.group(1) or m.group(2) or m.group(3)
        return values.get(name, m.group(0))
    return re.sub(r"\$\{([A-Za-z0-9_]+)(?::[a-z]+)?\}|\[\[([A-Za-z0-9_]+)\]\]|\$([A-Za-z_][A-Za-z0-9_]*)", one, text)


def panels(items):
    """Every panel, those inside collapsed rows included."""
    for panel in items:
        yield panel
        yield from panels(panel.get("panels", []))


def variable_query(variable):
    query = variable.get("query", "")
    return query.get("query", "") if isinstance(query, dict) else query


def train_values(api, dashboard, train_type, rsu):
    """[{variable: value}] for the train: one set of values per value of each query variable that
    is not the train's own (a device variable gives one set per device)."""
    fixed = dict(BUILTINS, train_type=train_type, rsu_number=rsu, datasource="ground")
    sets = [fixed]
    for variable in dashboard.get("templating", {}).get("list", []):
        name = variable.get("name")
        if name in fixed or variable.get("type") != "query":
            continue
        m = LABEL_VALUES.match(variable_query(variable).strip())
        if not m:
            raise ValueError("variable $%s: only label_values(...) queries are understood" % name)
        expanded = []
        for values in sets:
            found = api.label_values(m.group(2), fill(m.group(1) or "", values))
            expanded += [dict(values, **{name: value}) for value in found] or [dict(values, **{name: ""})]
        sets = expanded
    return sets


def check(api, path, train_type, rsu):
    """[(panel title, query, variables that differ, why)] of the panels that show nothing."""
    with open(path) as f:
        dashboard = json.load(f)
    problems = []
    sets = train_values(api, dashboard, train_type, rsu)
    for panel in panels(dashboard.get("panels", [])):
        for target in panel.get("targets", []):
            expr = target.get("expr")
            if not expr or target.get("hide"):
                continue
            for values in sets:
                query = fill(expr, values)
                extra = {k: v for k, v in values.items() if k not in BUILTINS and k not in
                         ("train_type", "rsu_number", "datasource")}
                try:
                    why = None if api.series_count(query) else "no series"
                except (RuntimeError, OSError) as e:
                    why = str(e)
                if why:
                    problems.append((panel.get("title", "?"), query, extra, why))
    return dashboard.get("title", os.path.basename(path)), problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--url", required=True, help="the query API's address before /api/v1")
    parser.add_argument("--train-type", required=True)
    parser.add_argument("--rsu", required=True)
    parser.add_argument("--dashboards", default=DASHBOARDS, help="folder of the dashboards (default deploy/grafana)")
    args = parser.parse_args()
    api = Api(args.url)
    paths = sorted(glob.glob(os.path.join(args.dashboards, "*.json")))
    if not paths:
        print("no dashboard in %s" % args.dashboards, file=sys.stderr)
        return 2
    failed = 0
    for path in paths:
        try:
            title, problems = check(api, path, args.train_type, args.rsu)
        except (json.JSONDecodeError, ValueError) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            return 2
        for panel, query, extra, why in problems:
            where = "".join(" %s=%s" % item for item in sorted(extra.items()))
            print("%s / %s%s: %s: %s" % (title, panel, where, why, query))
        failed += len(problems)
        print("%s: %s" % (title, "every panel shows the train" if not problems else "%d queries without series"
                          % len(problems)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
