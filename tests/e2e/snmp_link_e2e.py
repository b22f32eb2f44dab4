"""End to end: the railwarden executable polls a real snmpd through a relay that plays a poor link
(datagrams lost each way, answers doubled and late) and a CCU whose snmpd restarts with its boots
counter reset. Run as `snmp_link_e2e.py TestName` with RAILWARDEN naming the executable.

The relay logs the poll cycles it passes (snmp_relay.PollCycles), so what the assertions count is
cycles and datagrams, never seconds. A cycle the link spoiled (every attempt of a request lost) is
told apart from one that only a machine too busy to run the agent, the relay and the service in
time spoiled (a response got through, after the last attempt had given up); both are printed.
The lossy runs also read the service's own record of every cycle (its debug line for each value
recorded): a cycle is fresh when every value of the device was recorded in it, which no fetcher
that gave up can be. That is what retries promise, and what is asserted."""
import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from skips import main  # noqa: E402
from polling_e2e import FORMATS, IF_COLUMNS, SYS, device_yaml, fleet_yaml  # noqa
from snmp_peers import Railwarden, SnmpdCase, parse_exposition, snmp_text  # noqa
from snmp_relay import Link, PollCycles, Relay  # noqa

IF_TABLE = ".1.3.6.1.2.1.2.2"
# At 3 % lost each way a GetNext cycle of the demo switch (about 90 requests) is lost with three
# retries about once in a thousand; counting 200 cycles keeps a run that draws two such cycles at
# 99 % fresh.
CYCLES = 200
FRESH_WITH_RETRIES = 0.99
STALLED = 120  # seconds without a new cycle: something is broken, not slow
RECORDED = re.compile(r'msg="recorded gauge metric: ([^"]+)"')
SOURCES = {"switch": "switches_A", "ccu": "CCU_main"}


def recorded_cycles(log, source, values):
    """The poll cycles of one device as the service recorded them, each ended by its "connected"
    value: {"fresh": n, "cycles": n}, fresh when every name of `values` was recorded in it."""
    cycles, seen = [], set()
    for match in RECORDED.finditer(log):
        name = match.group(1)
        if not name.startswith(source + "_"):
            continue
        value = name[len(source) + 1:]
        if value == "connected":
            cycles.append(values <= seen)
            seen = set()
        else:
            seen.add(value)
    return {"fresh": sum(cycles), "cycles": len(cycles)}


def report(what, cycles, link):
    tally = cycles.tally()
    print("%-40s %3d of %3d cycles fresh (%5.1f %%), %d lost, %d late; link: %s" % (
        what, tally["fresh"], tally["cycles"], 100.0 * tally["fresh"] / max(tally["cycles"], 1), tally["lost"],
        tally["late"], link.counts), file=sys.stderr, flush=True)
    stale = [(i, c) for i, c in enumerate(cycles.completed()) if not (c["answered"] and c["walk_done"])]
    for i, cycle in stale[:3]:
        print("  cycle %d: %s" % (i, cycle), file=sys.stderr)
    return tally


class SnmpLink(SnmpdCase):
    def setUp(self):
        super().setUp()
        walked = self.snmpd.walk_v2(IF_TABLE)
        # ifTable as snmpwalk reads it, by row number (from 1) and column name: what the service
        # must record for the columns that do not move.
        column = sorted(walked.items(), key=lambda kv: [int(p) for p in kv[0].strip(".").split(".")])
        rows = len(walked) // 22
        self.expected = {}
        for row in range(rows):
            for name, stride in IF_COLUMNS.items():
                typed = column[stride * rows + row][1]
                number = typed[0] in ("INTEGER", "Gauge32")
                self.expected[f"ifTable_{row + 1}_{name}"] = (float(typed[1]) if number else
                                                              snmp_text(typed, FORMATS.get(name, "")))
        system = self.snmpd.get_v2(SYS["sysName"], SYS["sysLocation"], SYS["sysDescr"])
        for name, oid in SYS.items():
            self.expected[name] = snmp_text(system[oid])

    def relay(self, version, **kwargs):
        relay = Relay(self.snmpd.port, version, **kwargs)
        self.addCleanup(relay.stop)
        return relay

    def service(self, name, fleet, **kwargs):
        workdir = os.path.join(self.dir, name)
        os.makedirs(workdir)
        service = Railwarden(workdir, fleet, **kwargs)
        self.addCleanup(service.stop)
        return service

    def wrong_values(self, service, sources):
        """What the service's /metrics holds under the devices' names that snmpd does not hold."""
        try:
            families = parse_exposition(service.scrape())
        except OSError:
            return []
        wrong = []
        for source in sources:
            for name, want in self.expected.items():
                family = families.get(f"{source}_{name}")
                if family is None:
                    continue  # not fetched yet
                labels, value = family[1][0]
                got = value if isinstance(want, float) else labels.get("string_value")
                if got != want:
                    wrong.append((source, name, got, want))
        return wrong

    def poll_through(self, link_for, retries, max_repetitions, cycles=CYCLES, recorded=False):
        """Runs services side by side, each polling a switch (SNMPv2c) and the CCU (SNMPv3) through
        links of their own, until every device has passed `cycles` poll cycles; checks /metrics on
        the way. Returns {(retries, device): PollCycles.tally()}, with `recorded`: also under
        "recorded" the service's own recorded_cycles()."""
        runs = []
        for r in retries:
            logs = {kind: PollCycles(IF_TABLE) for kind in ("switch", "ccu")}
            links = {kind: link_for(r, kind) for kind in ("switch", "ccu")}
            v2 = self.relay(2, link=links["switch"], cycles=logs["switch"])
            v3 = self.relay(3, link=links["ccu"], cycles=logs["ccu"])
            fleet = fleet_yaml(switches=device_yaml(2, v2.port, locations={"A": f"0.0.0.1:{v2.port}"}),
                               ccu=device_yaml(3, v3.port))
            env = {"RAILWARDEN__SERVICE__SNMP__RETRIES": str(r),
                   "RAILWARDEN__SERVICE__SNMP__MAX_REPETITIONS": str(max_repetitions)}
            if recorded:
                env["RAILWARDEN__LOGGING__STDOUT_LEVEL"] = "debug"  # a line for every value recorded
            service = self.service(f"retries-{r}", fleet, interval="200ms", timeout="100ms", extra_env=env)
            runs.append((r, service, logs, links))
        wrong = []
        stalled = time.monotonic() + STALLED
        done = 0
        while not all(log.tally()["cycles"] >= cycles for _, _, logs, _ in runs for log in logs.values()):
            # A slow machine (a sanitizer build) only takes longer; no cycle at all for STALLED is a fault.
            now_done = sum(log.tally()["cycles"] for _, _, logs, _ in runs for log in logs.values())
            if now_done > done:
                done, stalled = now_done, time.monotonic() + STALLED
            self.assertLess(time.monotonic(), stalled, [log.tally() for _, _, logs, _ in runs for log in logs.values()])
            for r, service, _, _ in runs:
                self.assertIsNone(service.proc.poll(), service.log())
                wrong += self.wrong_values(service, ["switches_A", "CCU_main"])
            time.sleep(0.5)
        self.assertEqual(wrong, [])
        out = {}
        for r, service, logs, links in runs:
            for kind, log in logs.items():
                out[(r, kind)] = report(f"retries {r}, max_repetitions {max_repetitions}, {kind}", log, links[kind])
                # A walk stops short only once its request has had every attempt.
                short = [c for c in log.completed() if c["answered"] and not c["walk_done"]]
                self.assertEqual([c for c in short if c["last_attempts"] != r + 1], [], kind)
            self.assertEqual(self.wrong_values(service, ["switches_A", "CCU_main"]), [])
            self.assertEqual(service.stop(), 0)
            self.assertNotIn("usmStats", service.log())
            if recorded:
                for kind in logs:
                    tally = out[(r, kind)]["recorded"] = recorded_cycles(service.log(), SOURCES[kind], set(self.expected))
                    print("%-40s %3d of %3d cycles fresh as the service recorded them (%5.1f %%)" % (
                        f"retries {r}, max_repetitions {max_repetitions}, {kind}", tally["fresh"], tally["cycles"],
                        100.0 * tally["fresh"] / max(tally["cycles"], 1)), file=sys.stderr, flush=True)
        return out

    def lossy_link(self, max_repetitions):
        """3 % lost each way: with three retries at least 99 % of the cycles the service recorded are
        fresh; without, the same link leaves far fewer so (the measure tells the two apart)."""
        seeds = {"switch": 1, "ccu": 2}
        out = self.poll_through(lambda r, kind: Link(lost=0.03, seed=seeds[kind] + 100 * r), (3, 0), max_repetitions,
                                recorded=True)
        for kind in ("switch", "ccu"):
            for r in (3, 0):
                tally = out[(r, kind)]["recorded"]
                self.assertGreaterEqual(tally["cycles"], CYCLES, (r, kind, tally))
                fresh = tally["fresh"] >= FRESH_WITH_RETRIES * tally["cycles"]
                self.assertEqual(fresh, r > 0, (r, kind, tally, out[(r, kind)]))

    def test_lossy_link_getnext(self):
        self.lossy_link(0)

    def test_lossy_link_getbulk(self):
        self.lossy_link(10)

    def test_late_and_doubled_answers(self):
        """Every second answer comes twice and one in ten late, the copies by up to three time-outs:
        most land while later requests wait. Nothing lands under another request's name."""
        seeds = {"switch": 21, "ccu": 22}
        out = self.poll_through(lambda r, kind: Link(doubled=0.5, late=0.1, max_late=0.3, seed=seeds[kind]), (3,), 0,
                                cycles=CYCLES // 4)
        for kind in ("switch", "ccu"):
            self.assertEqual(out[(3, kind)]["lost"], 0, kind)  # the link loses nothing here


class RebootedCcu(SnmpdCase):
    snmpd_keeps_state = True

    def test_boots_reset_is_polled_again_within_three_cycles(self):
        """The CCU's snmpd restarts with the same engine ID and its boots counter back at 1 (it had
        reached 3): the signed reports it sends name boots older than those the service holds. The
        service discovers the engine again and polls it, without retries configured."""
        for _ in range(2):
            self.snmpd.restart()
        engine, boots = self.snmpd.engine()
        self.assertEqual(boots, 3)
        log = PollCycles()
        relay = Relay(self.snmpd.port, 3, cycles=log)
        self.addCleanup(relay.stop)
        service = self.start(fleet_yaml(ccu=device_yaml(3, relay.port, walk=False)), interval="1s",
                             timeout="500ms")
        service.wait_for(lambda t: "CCU_main_connected{" in t and "CCU_main_sysName{" in t)
        self.assertEqual(parse_exposition(service.scrape())["CCU_main_connected"][1][0][1], 1.0)

        # Held still while the CCU restarts, so that it sees no request go unanswered meanwhile.
        service.proc.send_signal(signal.SIGSTOP)
        try:
            self.snmpd.restart(boots=1)
            self.assertEqual(self.snmpd.engine(), (engine, 1))
            before = len(log.completed()) + 1
        finally:
            service.proc.send_signal(signal.SIGCONT)
        stalled = time.monotonic() + STALLED
        while len(log.completed()) < before + 3 and service.proc.poll() is None and time.monotonic() < stalled:
            time.sleep(0.2)
        after = log.completed()[before:before + 3]
        self.assertEqual(len(after), 3, service.log())
        polled = [i for i, cycle in enumerate(after) if cycle["answered"]]
        self.assertTrue(polled, service.log())
        print("rebooted CCU polled again in cycle %d after the restart" % (polled[0] + 1), file=sys.stderr)
        text = service.wait_for(lambda t: "CCU_main_connected{" in t)
        families = parse_exposition(text)
        self.assertEqual(families["CCU_main_connected"][1][0][1], 1.0)
        self.assertEqual(families["CCU_main_sysName"][1][0][0]["string_value"], "railwarden-demo")
        self.assertEqual(service.stop(), 0)
        self.assertNotIn("demo-auth-phrase", service.log())


if __name__ == "__main__":
    main()
