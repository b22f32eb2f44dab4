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
families (process_*), the count of answered scrapes (this script scrapes each process as often as it
must wait for it), the build date and version of build_info, the poll durations and success times of
the poll statistics, and in the demo the values snmpd takes from the host as they change (sysUpTime
and the interface counters, which the two pollers' own traffic moves). The devices are polled in
parallel, so which device's first values arrive first, and with them the order of two devices'
families, differs from run to run: device families are compared in their order per device. Every name, label,
HELP and TYPE line and their order is compared byte for byte, and `promtool check metrics` reads
both: the new one must be read, with no lint notes but those the device families carry by design
(no help text, the fleet's camelCase value names) and the same notes as the old one. Exit status 1
when they differ or promtool finds a problem.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import time

for folder in ("e2e", "support"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", folder))
import snmp_peers  # noqa: E402
import walk_e2e  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
VOLATILE = re.compile(r"^(process_\w+|railwarden_poll_(duration_seconds|last_success_timestamp_seconds)"
                      r"|promhttp_metric_handler_requests_total"
                      r"|\w+_(sysUpTime|ifTable_\d+_if(In|Out)Octets))(\{.*\})? ")


def per_device(text, sources):
    """The exposition with the device families' blocks (a family's lines) grouped by device, each
    device's in the order written; every other block stays where it is."""
    blocks = []
    for line in text.splitlines(keepends=True):
        if line.startswith("# ") and not (blocks and blocks[-1][-1].startswith("# HELP")):
            blocks.append([])
        if not blocks:
            blocks.append([])
        blocks[-1].append(line)

    def device(block):
        name = block[0].split(" ")[2]
        return next((i for i, s in enumerate(sources) if name.startswith(s + "_")), None)

    slots = [i for i, b in enumerate(blocks) if device(b) is not None]
    ordered = sorted((blocks[i] for i in slots), key=device)
    for slot, block in zip(slots, ordered):
        blocks[slot] = block
    return "".join("".join(b) for b in blocks)


def masked(text):
    lines = []
    for line in text.splitlines():
        m = VOLATILE.match(line)
        if m:
            line = line[:m.end()] + "<value>"
        elif line.startswith("build_info{"):
            line = re.sub(r'(build_date|version)="[^"]*"', r'\1="<masked>"', line)
        lines.append(line)
    return lines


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
        sources = ("switches_front", "switches_rear", "CCU_main")
        return [per_device(text, sources) for text in scrape_together(services, sources)]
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
            snmp = {"community": snmp_peers.SNMPSIM_RECORDING, "max_repetitions": 0}
            extra = {"RAILWARDEN__METRICS__POLL_STATISTICS": "true"} if poll_statistics else None
            services.append(snmp_peers.Railwarden(service_dir, fleet, interval="2s", timeout="5s", snmp=snmp,
                                                  extra_env=extra))
        return scrape_together(services, ("switches_cisco",))
    finally:
        switch.stop()


def connected(text, source):
    """Whether the exposition holds the device's connected series with the value 1."""
    return re.search(r"^%s_connected\{[^\n]*\} 1$" % re.escape(source), text, re.M) is not None


def scrape_together(services, sources):
    """Both expositions once each has recorded every source twice, scraped back to back."""
    try:
        for service in services:
            service.wait_for(lambda t: all(connected(t, s) for s in sources), seconds=120)
        time.sleep(2.5)  # one more cycle each, so neither holds the first one's values alone
        return [service.scrape() for service in services]
    finally:
        for service in services:
            service.stop()


# promtool's lint notes that the device families carry by design: they have no help text, and their
# names keep the case of the fleet file's value names (ifInOctets).
EXPECTED_LINT = ("no help text", "metric names should be written in 'snake_case' not 'camelCase'")


def promtool_verdict(text):
    """promtool check metrics on an exposition: (exit status, lint notes), None without promtool.
    Status 0 is clean, 3 lint notes only; anything else means the text could not be read."""
    if shutil.which("promtool") is None:
        return None
    run = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
    return run.returncode, [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]


def promtool_summary(old_text, new_text):
    """The new exposition's verdict, and whether it is a problem: not read, a lint note other than the
    expected ones, or notes that differ from the old build's."""
    new, old = promtool_verdict(new_text), promtool_verdict(old_text)
    if new is None:
        return "promtool not installed", False
    status, notes = new
    unexpected = [n for n in notes if not n.endswith(EXPECTED_LINT)]
    same = old == new
    summary = "promtool: %s, %d lint notes%s%s" % (
        "read" if status in (0, 3) else "NOT READ (exit %d)" % status, len(notes),
        ", %d unexpected: %s" % (len(unexpected), unexpected[:3]) if unexpected else " (no help text, camelCase)",
        ", same as old" if same else ", DIFFERENT from old")
    return summary, status not in (0, 3) or bool(unexpected) or not same


def main(old, new):
    differ = False
    for workload, run in (("demo", run_demo), ("cisco", run_cisco)):
        for poll_statistics in (False, True):
            with snmp_peers.Workdir() as workdir:
                before, after = run(workdir, os.path.abspath(old), os.path.abspath(new), poll_statistics)
            diff = list(difflib.unified_diff(masked(before), masked(after), "old", "new", lineterm=""))
            label = f"{workload}, poll statistics {'on' if poll_statistics else 'off'}"
            verdict, problem = promtool_summary(before, after)
            print(f"{label}: {len(after.splitlines())} lines, {len(after)} bytes: "
                  + ("DIFFERENT" if diff else "identical") + "; " + verdict)
            for line in diff[:40]:
                print("  " + line)
            differ |= bool(diff) or problem
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
