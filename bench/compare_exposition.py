#!/usr/bin/env python3
"""Whether two builds of railwarden serve the same /metrics: both run at once against the same
peers, are scraped in the same poll cycle, and their expositions are compared line by line.

    bench/compare_exposition.py OLD_RAILWARDEN NEW_RAILWARDEN

Two workloads, each with poll statistics off and on:
  - demo: the local demo unit (demo/: two SNMPv2c switches and an SNMPv3 CCU, an snmpd each on
    127.0.0.1:16161 to 16163, as scripts/demo.sh runs them);
  - cisco: snmpsim serving the recording of a 16-port Cisco switch (tests/e2e/recordings), its
    ifTable walked with GetNext.
What two processes cannot share is masked before the comparison, and only that: the process's own
families (process_*), the count of scrapes the harness made (promhttp_metric_handler_requests_total),
the build date and version of build_info, the poll durations and success times of the poll statistics, and in the demo the values snmpd takes from the host as they change
(sysUpTime and the interface counters, which the two pollers' own traffic moves). Every name, label,
HELP and TYPE line is compared byte for byte, each family's lines in their order; the families in
name order (the device families' own order is that of the pollers' first records, a race). Exit status 1 when they differ.
"""
import difflib
import os
import re
import sys
import time

for folder in ("e2e", "support"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", folder))
import snmp_peers  # noqa: E402
import walk_e2e  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
VOLATILE = re.compile(r"^(process_\w+|promhttp_metric_handler_requests_total"
                      r"|railwarden_poll_(duration_seconds|last_success_timestamp_seconds)"
                      r"|\w+_(sysUpTime|ifTable_\d+_if(In|Out)Octets))(\{.*\})? ")


def masked(text):
    """The exposition's lines with the volatile values masked, family by family in name order: the
    device families come in the order they were first recorded, which is the pollers' race."""
    lines = []
    for line in text.splitlines():
        m = VOLATILE.match(line)
        if m:
            line = line[:m.end()] + "<value>"
        elif line.startswith("build_info{"):
            line = re.sub(r'(build_date|version)="[^"]*"', r'\1="<masked>"', line)
        lines.append(line)
    families = {}
    for line in lines:
        name = line.split()[2] if line.startswith("#") else re.split(r"[{ ]", line, maxsplit=1)[0]
        families.setdefault(name, []).append(line)
    return [line for name in sorted(families) for line in families[name]]


def demo_service(workdir, exe, name, poll_statistics):
    """railwarden as scripts/demo.sh runs it, on free ports and with a log file of its own."""
    with open(os.path.join(ROOT, "demo", "railwarden.yml")) as f:
        config = f.read().replace("/tmp/railwarden-demo/railwarden.log", os.path.join(workdir, name + ".log"))
    config = config.replace("fleet_file: demo/fleet.yml", "fleet_file: " + os.path.join(ROOT, "demo", "fleet.yml"))
    if not poll_statistics:
        config = config.replace("poll_statistics: true", "poll_statistics: false")
    service = snmp_peers.Railwarden.__new__(snmp_peers.Railwarden)
    service.dir = workdir
    service.metrics_port, service.service_port = snmp_peers.reserved_port(), snmp_peers.reserved_port()
    service.config = os.path.join(workdir, name + ".yml")
    with open(service.config, "w") as f:
        f.write(config)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARN_", "RAILWARDEN__", "PAAS_", "CCU_"))}
    with open(os.path.join(ROOT, "demo", "env")) as f:
        env.update(line.strip().split("=", 1) for line in f if "=" in line and not line.startswith("#"))
    env["RAILWARDEN__SERVICE__PORT"] = str(service.service_port)
    env["RAILWARDEN__METRICS__PROMETHEUS__PORT"] = str(service.metrics_port)
    service.output = os.path.join(workdir, name + ".out")
    service._out = open(service.output, "w")
    service.proc = snmp_peers.subprocess.Popen([exe, "-config", service.config], stdout=service._out,
                                               stderr=snmp_peers.subprocess.STDOUT, env=env, cwd=ROOT)
    return service


def run_demo(workdir, old, new, poll_statistics):
    agents = []
    try:
        for port in (16161, 16162, 16163):
            state = os.path.join(workdir, "snmpd-%d" % port)
            os.makedirs(state)
            agents.append(snmp_peers.subprocess.Popen(
                ["snmpd", "-C", "-c", os.path.join(ROOT, "demo", "snmpd.conf"), "--persistentDir=" + state, "-f",
                 "-Lf", os.path.join(state, "snmpd.log"), "-M", "/dev/null", "127.0.0.1:%d" % port]))
        services = [demo_service(workdir, exe, name, poll_statistics) for name, exe in (("old", old), ("new", new))]
        return scrape_together(services, ("switches_front", "switches_rear", "CCU_main"))
    finally:
        for agent in agents:
            snmp_peers.stop_process(agent)


def run_cisco(workdir, old, new, poll_statistics):
    switch = snmp_peers.Snmpsim(workdir, "cisco_16_switch")
    try:
        switch.wait_until_answering()
        tables = {walk_e2e.IF_ENTRY: walk_e2e.Table(switch, walk_e2e.IF_ENTRY)}
        fleet = walk_e2e.fleet_yaml(
            {"switches": walk_e2e.device_yaml(2, switch.port, walk_e2e.SPARSE_SWITCH[:1], tables, location="cisco")})
        services = []
        for name, exe in (("old", old), ("new", new)):
            os.environ["RAILWARDEN"] = exe
            service_dir = os.path.join(workdir, name)
            os.makedirs(service_dir)
            snmp = {"max_repetitions": 0, "community": snmp_peers.SNMPSIM_RECORDING}
            extra = {"RAILWARDEN__METRICS__POLL_STATISTICS": "true"} if poll_statistics else None
            services.append(snmp_peers.Railwarden(service_dir, fleet, interval="2s", timeout="5s", snmp=snmp,
                                                  extra_env=extra))
        return scrape_together(services, ("switches_cisco",))
    finally:
        switch.stop()


def scrape_together(services, sources):
    """Both expositions once each has recorded every source twice, scraped back to back."""
    try:
        for service in services:
            service.wait_for(lambda t: all(f"{s}_connected{{" in t for s in sources), seconds=120)
        time.sleep(2.5)  # one more cycle each, so neither holds the first one's values alone
        return [service.scrape() for service in services]
    finally:
        for service in services:
            service.stop()


def main(old, new):
    differ = False
    for workload, run in (("demo", run_demo), ("cisco", run_cisco)):
        for poll_statistics in (False, True):
            with snmp_peers.Workdir() as workdir:
                before, after = run(workdir, os.path.abspath(old), os.path.abspath(new), poll_statistics)
            diff = list(difflib.unified_diff(masked(before), masked(after), "old", "new", lineterm=""))
            label = f"{workload}, poll statistics {'on' if poll_statistics else 'off'}"
            print(f"{label}: {len(after.splitlines())} lines, {len(after)} bytes: "
                  + ("DIFFERENT" if diff else "identical"))
            for line in diff[:40]:
                print("  " + line)
            differ |= bool(diff)
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
