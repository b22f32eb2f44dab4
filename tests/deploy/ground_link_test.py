#!/usr/bin/env python3
"""The ground link on loopback, every program started as its shipped unit starts it (link_peers.py):
railwarden polls a SNMPv2c switch and a SNMPv3 CCU (the demo's snmpd) every second; vmagent, the
on-board forwarder, scrapes it at that interval and sends to the ground, VictoriaMetrics behind
vmauth with TLS and a user per train, with vmalert evaluating the shipped rules.

GroundLink: the ground goes away for three minutes, as it does for a train in a long tunnel;
meanwhile the forwarder is stopped with SIGTERM and started again, later killed with SIGKILL and
started again. Once the ground is back and the queue has drained, every scrape that railwarden
answered is on the ground, told by railwarden's own scrape counter (each scrape's sample carries
its number): at most the forwarder's flush interval is missing at the SIGKILL, and at most the one
block Debian's vmagent 1.79 drops at the SIGTERM (docs/FORWARDING.md). Each device gauge and `up`
has a sample from every scrape that arrived, none twice.

GroundAdmission: what the ground takes: samples 72 hours old; nothing without valid credentials;
nothing under another train's identity. And the forwarder will not start without an identity.

Needs railwarden (RAILWARDEN), snmpd, victoria-metrics (vmagent, vmauth), openssl; about six
minutes. Outside CI a missing program skips (exit 77); with CI=true it fails."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, HERE)
import skips  # noqa: E402
from link_peers import Forwarder, Ground, wait_until  # noqa: E402
from remote_write import push  # noqa: E402
from snmp_peers import Railwarden, Snmpd  # noqa: E402
from units import flag  # noqa: E402

NEEDED = ("snmpd", "victoria-metrics", "vmagent", "vmauth", "openssl")
TRAIN = ("ICNG", "4711")
OTHER_TRAIN = ("KISS", "3001")
PASSWORDS = {TRAIN: "pw-icng-4711", OTHER_TRAIN: "pw-kiss-3001"}
OUTAGE_S = 180
MARGIN_S = 30  # checked before and after the outage
POLL_S = 1.0
# The forwarder's own families that go to the ground (railwarden-forward.yml) and nothing else of it.
FORWARDER_FAMILIES = {"vmagent_remotewrite_pending_data_bytes", "vmagent_remotewrite_retries_count_total",
                      "vmagent_remotewrite_packets_dropped_total", "vmagent_remotewrite_requests_total",
                      "vm_persistentqueue_bytes_dropped_total"}
SCRAPE_SERIES = '{__name__="promhttp_metric_handler_requests_total", job="railwarden", code="200"}'


def sample(name, labels, stamps_ms, value=1.0):
    return (dict(labels, __name__=name), [(t, value) for t in stamps_ms])


class GroundCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rw-ground-link-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.ground = Ground(self.work, PASSWORDS)
        self.ground.start()
        self.addCleanup(self.ground.stop)

    def logs(self, *processes):
        return "\n".join("--- %s (end)\n%s" % (p.log, p.tail()) for p in processes)


class GroundAdmission(GroundCase):
    def push(self, series, train=TRAIN, password=None):
        user = "%s-%s" % train if train else None
        return push(self.ground.write_url, series, user, password or PASSWORDS.get(train), cafile=self.ground.ca)

    def stored(self, name, start, end):
        return self.ground.export('{__name__="%s"}' % name, start, end)

    def test_samples_three_days_old_are_taken_and_queryable(self):
        now = time.time()
        old_ms = int((now - 72 * 3600) * 1000)
        labels = {"train_type": TRAIN[0], "rsu_number": TRAIN[1], "job": "railwarden"}
        status = self.push([sample("rw_test_weekend", labels, [old_ms, old_ms + 30000])])
        self.assertTrue(200 <= status < 300, status)
        self.ground.flush()
        result = self.ground.query('rw_test_weekend{train_type="ICNG", rsu_number="4711"}[2m]', old_ms / 1000 + 60)
        self.assertEqual([[float(t) for t, _ in r["values"]] for r in result], [[old_ms / 1000, old_ms / 1000 + 30]])

    def test_the_ground_takes_a_train_only_with_its_credentials_and_under_its_identity(self):
        now_ms = int(time.time() * 1000)
        own = {"train_type": TRAIN[0], "rsu_number": TRAIN[1]}
        other = {"train_type": OTHER_TRAIN[0], "rsu_number": OTHER_TRAIN[1]}
        refused = [  # (case, train, password): nothing of it may be stored
            ("no credentials", None, None),
            ("wrong password", TRAIN, "pw-icng-4711x"),
            ("another train's password", TRAIN, PASSWORDS[OTHER_TRAIN]),
            ("unknown train", ("ICNG", "9999"), "pw-icng-4711"),
        ]
        for case, train, password in refused:
            with self.subTest(case):
                name = "rw_test_refused_" + case.replace(" ", "_").replace("'", "")
                status = self.push([sample(name, own, [now_ms])], train, password)
                self.assertGreaterEqual(status, 400, case)
                self.assertEqual(self.stored(name, now_ms / 1000 - 60, now_ms / 1000 + 60), {}, case)

        dropped_before = self.dropped()
        # The train's own credentials, another train's labels: not stored under either identity.
        cases = [
            ("another train", other, {}),
            ("another train's number", dict(own, rsu_number=OTHER_TRAIN[1]), {}),
            ("no identity", {}, {TRAIN}),  # stored under the credentials' identity
            ("forged credential labels", dict(other, credential_train_type=OTHER_TRAIN[0],
                                              credential_rsu_number=OTHER_TRAIN[1]), {TRAIN}),
            ("its own identity", own, {TRAIN}),
        ]
        for case, labels, expected in cases:
            with self.subTest(case):
                name = "rw_test_labels_" + case.replace(" ", "_").replace("'", "")
                status = self.push([sample(name, labels, [now_ms])])
                self.assertTrue(200 <= status < 300, (case, status))
                stored = self.stored(name, now_ms / 1000 - 60, now_ms / 1000 + 60)
                identities = {(json.loads(k).get("train_type"), json.loads(k).get("rsu_number")) for k in stored}
                self.assertEqual(identities, set(expected), case)
                for key in stored:
                    self.assertNotIn("credential_train_type", json.loads(key), case)
        # Counted for the ground's alert (VictoriaMetrics adds its counts up a little later).
        wait_until(lambda: self.dropped() - dropped_before >= 2, 90, "the refused samples counted")
        self.assertEqual(self.dropped() - dropped_before, 2)
        # The other train's own credentials and labels are taken.
        status = self.push([sample("rw_test_other_train", other, [now_ms])], OTHER_TRAIN)
        self.assertTrue(200 <= status < 300, status)
        self.assertEqual(len(self.stored("rw_test_other_train", now_ms / 1000 - 60, now_ms / 1000 + 60)), 1)

    def dropped(self):
        text = self.ground.get("/metrics")
        return sum(float(l.split()[-1]) for l in text.splitlines() if l.startswith("vm_relabel_metrics_dropped_total"))

    def test_the_forwarder_refuses_to_start_without_a_train_identity(self):
        cases = [("", "4711", 1), ("ICNG", "", 1), ("", "", 1), ("ICNG", "47,11", 1), ("IC NG", "4711", 1),
                 ("ICNG", "4711", 0), ("KISS_2.0-x", "0042", 0)]
        for train_type, rsu_number, status in cases:
            with self.subTest(train_type=train_type, rsu_number=rsu_number):
                forwarder = Forwarder(self.work, 9, self.ground.write_url, self.ground.ca, "pw", train_type, rsu_number,
                                      name="forwarder-%s-%s" % (train_type, rsu_number))
                run = subprocess.run(forwarder.identity_check, env=forwarder.env, capture_output=True, text=True,
                                     timeout=30)
                self.assertEqual(run.returncode, status, run.stderr)
                if status:
                    self.assertIn("ZARN_RSU_TYPE and ZARN_RSU_NR", run.stderr)
                else:
                    label = flag(forwarder.process.cmd, "-remoteWrite.basicAuth.username")
                    self.assertEqual(label, "%s-%s" % (train_type, rsu_number))


class GroundLink(GroundCase):
    def setUp(self):
        super().setUp()
        self.snmpd = Snmpd(self.work)
        self.addCleanup(self.snmpd.stop)
        with open(os.path.join(SOURCE, "demo", "fleet.yml")) as f:
            # The demo's three devices (an agent each there) all at this one snmpd.
            fleet = re.sub(r"0\.0\.0\.1:1616[123]", "0.0.0.1:%d" % self.snmpd.port, f.read())
        # With the poll statistics, as the shipped configuration has them: the dashboards read them.
        self.railwarden = Railwarden(self.work, fleet, rsu_type=TRAIN[0], rsu_nr=TRAIN[1], interval="1s",
                                     timeout="500ms", stdout_level="warning",
                                     extra_env={"RAILWARDEN__METRICS__POLL_STATISTICS": "true"})
        self.addCleanup(self.railwarden.stop)
        self.forwarder = Forwarder(self.work, self.railwarden.metrics_port, self.ground.write_url, self.ground.ca,
                                   PASSWORDS[TRAIN], *TRAIN, interval="%ds" % POLL_S)
        self.addCleanup(self.forwarder.process.stop)

    def all_logs(self):
        return self.logs(self.forwarder.process, self.ground.auth, self.ground.storage)

    def latest_scrape_on_ground(self):
        now = time.time()
        stored = self.ground.export(SCRAPE_SERIES, now - 120, now + 60)
        return max((t / 1000 for samples in stored.values() for t, _ in samples), default=0.0)

    def test_every_scrape_reaches_the_ground_over_an_outage_a_restart_and_a_kill(self):
        self.railwarden.wait_for(lambda t: "\nCCU_main_connected{" in t and "\nswitches_rear_connected{" in t, 60)
        # From here on the forwarder is railwarden's only scraper: its scrape counter numbers them.
        self.forwarder.start()
        wait_until(lambda: self.latest_scrape_on_ground() > time.time() - 10, 120, "first scrapes on the ground",
                   self.all_logs)
        time.sleep(MARGIN_S)
        down = time.time()
        self.ground.stop()
        time.sleep(OUTAGE_S / 3)
        terminated = time.time()
        self.assertEqual(self.forwarder.process.stop(), 0, self.all_logs())
        self.forwarder.start()
        time.sleep(OUTAGE_S / 3)
        killed = time.time()
        self.forwarder.process.kill()
        self.forwarder.start()
        time.sleep(max(0.0, down + OUTAGE_S - time.time()))
        self.ground.start()
        end = time.time() + MARGIN_S
        time.sleep(MARGIN_S)
        wait_until(lambda: self.latest_scrape_on_ground() >= end, 240, "the queue drained", self.all_logs)
        start = down - MARGIN_S
        # The query API shows what is at least 30 s old (VictoriaMetrics' -search.latencyOffset).
        time.sleep(max(0.0, end + 35 - time.time()))
        print("ground link: outage %.0f s, SIGTERM at +%.0f s, SIGKILL at +%.0f s"
              % (OUTAGE_S, terminated - down, killed - down))

        self.check_scrape_numbers(start, end, killed)
        scrapes, series = self.check_series(start, end, killed)
        print("ground link: %d device series and up, each with a sample of every one of %d scrapes" % (series + 1,
                                                                                                    scrapes))
        self.check_forwarder_families(start, end)
        self.check_recorded_series(end)
        self.run_dashboard_queries()

    def check_scrape_numbers(self, start, end, killed):
        """The scrape counter's samples: each one higher than the last, except where scrapes were
        lost."""
        series = self.ground.export(SCRAPE_SERIES, start, end)
        self.assertEqual(len(series), 1, series.keys())
        samples = sorted(next(iter(series.values())))
        stamps = [t for t, _ in samples]
        self.assertEqual(len(stamps), len(set(stamps)), "a scrape stored twice")
        lost_at_kill, lost_elsewhere = 0, []
        kill_ms = killed * 1000
        flush_ms = 1000 * float(flag(self.forwarder.process.cmd, "-remoteWrite.flushInterval").rstrip("s"))
        for (t1, v1), (t2, v2) in zip(samples, samples[1:]):
            missing = int(v2 - v1) - 1
            if missing <= 0:
                self.assertEqual(v2 - v1, 1, "scrape numbers out of order at %d" % t2)
                continue
            if t1 <= kill_ms <= t2:  # the scrapes around the kill, the forwarder's down time between
                lost_at_kill += missing
            else:
                lost_elsewhere.append((t1, t2, missing))
        # The kill takes what was not yet flushed to the queue: at most one flush interval of scrapes.
        self.assertLessEqual(lost_at_kill, int(flush_ms / (POLL_S * 1000)) + 1)
        # vmagent 1.79 drops, at a stop during an outage, the one block its sending queue holds:
        # one flush interval of scrapes, the oldest unsent.
        self.assertLessEqual(len(lost_elsewhere), 1, lost_elsewhere)
        self.assertLessEqual(sum(m for _, _, m in lost_elsewhere), int(flush_ms / (POLL_S * 1000)) + 1, lost_elsewhere)
        print("ground link: %d scrapes on the ground, %d lost at the SIGKILL, %d at the SIGTERM"
              % (len(samples), lost_at_kill, sum(m for _, _, m in lost_elsewhere)))

    def check_series(self, start, end, killed):
        """Every device gauge has a sample from each scrape whose `up` is on the ground, none
        twice, read through the ground's query API. A scrape cut by the SIGKILL may be partial."""
        window = int(end - start) + 1
        up = self.ground.query('up{job="railwarden"}[%ds]' % window, end)
        self.assertEqual(len(up), 1, up)
        scrapes = [round(float(t) * 1000) for t, _ in up[0]["values"]]
        self.assertEqual(len(scrapes), len(set(scrapes)), "up: a timestamp twice")
        result = [r for r in self.ground.query('{job="railwarden", value_type!=""}[%ds]' % window, end)
                  if ":" not in r["metric"]["__name__"]]  # the series vmalert records from them
        names = {r["metric"]["__name__"] for r in result}
        self.assertTrue(any(n.startswith("switches_") for n in names) and any(n.startswith("CCU_main_") for n in names),
                        names)
        self.assertGreater(len(result), 20)
        kill_ms = killed * 1000
        wrong = []
        for r in up + result:
            metric = r["metric"]
            self.assertEqual((metric.get("train_type"), metric.get("rsu_number")), TRAIN, metric)
            stamps = [round(float(t) * 1000) for t, _ in r["values"]]
            if len(stamps) != len(set(stamps)):
                wrong.append("%s: a timestamp twice" % metric["__name__"])
            first = min(stamps)  # a device's gauges begin with its first poll
            missing = {t for t in scrapes if t >= first} - set(stamps)
            # Taken within the flush interval before the kill (a loaded machine may flush late).
            missing = {t for t in missing if not kill_ms - 5000 <= t <= kill_ms}
            extra = set(stamps) - set(scrapes)
            if missing or extra:
                wrong.append("%s: %d scrapes missing, %d samples without `up`" % (metric["__name__"], len(missing),
                                                                                   len(extra)))
        self.assertEqual(wrong, [], self.all_logs())
        return len(scrapes), len(result)

    def check_forwarder_families(self, start, end):
        result = self.ground.query('count by (__name__) ({job="railwarden-forward"}[%ds])' % int(end - start), end)
        names = {r["metric"]["__name__"] for r in result}
        own = {n for n in names if n.startswith(("vm_", "vmagent_"))}
        self.assertIn("vmagent_remotewrite_pending_data_bytes", own)
        self.assertLessEqual(own, FORWARDER_FAMILIES)

    def check_recorded_series(self, end):
        """vmalert evaluates the shipped rules on this ground, and what it records is stored (the
        ground's own writers pass identity-relabel.yml under their own labels)."""
        devices = self.ground.query('last_over_time(train:railwarden_devices:count{train_type="%s", rsu_number="%s"}'
                                    '[10m])' % TRAIN, end)
        self.assertEqual([float(r["value"][1]) for r in devices], [3.0], self.logs(self.ground.rules))
        alerts = self.ground.query('ALERTS{alertstate="firing"}', end)
        self.assertEqual(alerts, [], "no alert fires for a train whose devices all answer")

    def run_dashboard_queries(self):
        """The fleet's dashboards (deploy/grafana/, checked by dashboard_queries.py) against this ground."""
        script = os.path.join(HERE, "dashboard_queries.py")
        if not os.path.exists(script):
            return
        run = subprocess.run([sys.executable, script, "--url", self.ground.storage_url, "--train-type", TRAIN[0],
                              "--rsu", TRAIN[1]], capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


def main():
    missing = [p for p in NEEDED if not shutil.which(p)] + ([] if os.environ.get("RAILWARDEN") else ["RAILWARDEN"])
    if missing:
        print("ground link: missing %s" % ", ".join(missing))
        sys.exit(1 if skips.in_ci() else skips.SKIP_RETURN_CODE)
    unittest.main()


if __name__ == "__main__":
    main()
