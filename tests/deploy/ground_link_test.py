#!/usr/bin/env python3
"""The ground link on loopback: railwarden polls the demo's snmpd; Prometheus in agent mode, started
as deploy/onboard/railwarden-forward.service starts it with deploy/onboard/railwarden-forward.yml
(only addresses and paths substituted), scrapes it and remote-writes to a second Prometheus, the
ground (deploy/prometheus/ground.yml, --web.enable-remote-write-receiver). The ground goes away
for three minutes, as a train's link does in a tunnel, and comes back. Then the ground's query API
must show every sample of every device series over the outage: no gap longer than two scrape
intervals, from before the outage until after it.

Needs prometheus, snmpd and the railwarden executable (RAILWARDEN); takes about six minutes."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from snmp_peers import Railwarden, Snmpd, free_port, stop_process  # noqa: E402

ONBOARD = os.path.join(SOURCE, "deploy", "onboard")
GROUND = os.path.join(SOURCE, "deploy", "prometheus")
OUTAGE_S = 180
MARGIN_S = 45  # checked before and after the outage


def agent_command(config, storage, listen):
    """The unit's ExecStart, with its configuration, storage and listen address substituted."""
    with open(os.path.join(ONBOARD, "railwarden-forward.service")) as f:
        unit = f.read().replace("\\\n", " ")
    exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
    substitutes = {"--config.file": config, "--storage.agent.path": storage, "--web.listen-address": listen}
    command = []
    for word in shlex.split(exec_start):
        name = word.split("=", 1)[0]
        command.append("%s=%s" % (name, substitutes.pop(name)) if name in substitutes else word)
    assert not substitutes, "the unit no longer sets %s" % sorted(substitutes)
    return command


class Prometheus:
    def __init__(self, command, log, env=None):
        self.command, self.log, self.env = command, log, env
        self.proc = None

    def start(self):
        with open(self.log, "a") as out:
            self.proc = subprocess.Popen(self.command, stdout=out, stderr=subprocess.STDOUT, env=self.env)

    def stop(self):
        if self.proc:
            stop_process(self.proc, timeout=30)


class GroundLink(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rw-ground-link-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.snmpd = Snmpd(self.work)
        self.addCleanup(self.snmpd.stop)
        with open(os.path.join(SOURCE, "demo", "fleet.yml")) as f:
            fleet = f.read().replace("16161", str(self.snmpd.port))
        self.railwarden = Railwarden(self.work, fleet, rsu_type="ICNG", rsu_nr="4711", interval="5s", timeout="1s",
                                     stdout_level="warning")
        self.addCleanup(self.railwarden.stop)

        # The ground, with its rule files beside its configuration.
        ground_dir = os.path.join(self.work, "ground")
        os.makedirs(ground_dir)
        for name in ("ground.yml", "railwarden.rules.yml", "fleet.rules.yml"):
            shutil.copy(os.path.join(GROUND, name), ground_dir)
        self.ground_port = free_port()
        self.ground = Prometheus(["prometheus", "--config.file=" + os.path.join(ground_dir, "ground.yml"),
                                  "--storage.tsdb.path=" + os.path.join(ground_dir, "data"),
                                  "--web.listen-address=127.0.0.1:%d" % self.ground_port,
                                  "--web.enable-remote-write-receiver"], os.path.join(self.work, "ground.log"))
        self.ground.start()
        self.addCleanup(self.ground.stop)

        # The agent: the shipped configuration, pointed at this railwarden and this ground.
        with open(os.path.join(ONBOARD, "railwarden-forward.yml")) as f:
            config = yaml.safe_load(f)
        config["scrape_configs"][0]["static_configs"][0]["targets"] = ["127.0.0.1:%d" % self.railwarden.metrics_port]
        config["remote_write"][0]["url"] = "http://127.0.0.1:%d/api/v1/write" % self.ground_port
        agent_config = os.path.join(self.work, "railwarden-forward.yml")
        with open(agent_config, "w") as f:
            yaml.safe_dump(config, f)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        env.update({"ZARN_RSU_TYPE": "ICNG", "ZARN_RSU_NR": "4711"})
        self.agent = Prometheus(agent_command(agent_config, os.path.join(self.work, "agent"),
                                              "127.0.0.1:%d" % free_port()),
                                os.path.join(self.work, "agent.log"), env)
        self.agent.start()
        self.addCleanup(self.agent.stop)

    def logs(self):
        text = ""
        for name in ("agent.log", "ground.log"):
            with open(os.path.join(self.work, name), errors="replace") as f:
                text += "--- %s (end)\n%s\n" % (name, f.read()[-4000:])
        return text

    def query(self, expr, at):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (
            self.ground_port, urllib.parse.urlencode({"query": expr, "time": "%.3f" % at}))
        with urllib.request.urlopen(url, timeout=30) as r:
            answer = json.load(r)
        self.assertEqual(answer["status"], "success", answer)
        return answer["data"]["result"]

    def wait_on_ground(self, selector, until, what):
        """Waits until every series of selector has a sample at or after `until` (wall clock) on the
        ground."""
        deadline = time.time() + 240
        while time.time() < deadline:
            try:
                result = self.query("%s[2m]" % selector, time.time())
                if result and min(float(r["values"][-1][0]) for r in result) >= until:
                    return
            except urllib.error.HTTPError:
                raise
            except OSError:  # the ground is starting
                pass
            time.sleep(2)
        self.fail("the ground has no %s after %.0f\n%s" % (what, until, self.logs()))

    def test_every_sample_of_every_device_series_reaches_the_ground_over_an_outage(self):
        self.railwarden.wait_for(lambda text: "\nCCU_main_connected{" in text and "\nswitches_rear_connected{" in text, 60)
        # Two scrapes through to the ground, then the ground goes away.
        self.wait_on_ground('up{job="railwarden"}', time.time() + 15, "scrape")
        device_series_before = {json.dumps(r["metric"], sort_keys=True)
                                for r in self.query('{job="railwarden", value_type!=""}', time.time())}
        self.assertGreater(len(device_series_before), 20)
        time.sleep(MARGIN_S)
        down = time.time()
        self.ground.stop()
        time.sleep(OUTAGE_S)
        self.ground.start()
        up = time.time()
        # The agent retries at most 30 s apart, then sends the backlog in order.
        end = up + MARGIN_S
        while time.time() < end:
            time.sleep(1)
        self.wait_on_ground('up{job="railwarden"}', end, "scrape after the outage")
        self.wait_on_ground('{job="railwarden", value_type!=""}', end, "device sample after the outage")

        window = int(end - (down - MARGIN_S)) + 1
        interval = 15.0
        result = self.query('{job="railwarden", value_type!=""}[%ds]' % window, end)
        series = {json.dumps(r["metric"], sort_keys=True): [float(t) for t, _ in r["values"]] for r in result}
        self.assertEqual(set(series), device_series_before, "device series differ before and over the outage")
        gaps = []
        for name, stamps in series.items():
            points = [down - MARGIN_S] + stamps + [end]
            worst = max(b - a for a, b in zip(points, points[1:]))
            if worst > 2 * interval:
                gaps.append("%s: %.1f s" % (name, worst))
        self.assertEqual(gaps, [], "series with gaps longer than two scrape intervals\n" + self.logs())
        # The agent's own series carry the unit's identity (external labels).
        up_series = self.query('up{job="railwarden"}[%ds]' % window, end)
        self.assertEqual(len(up_series), 1, up_series)
        self.assertEqual(up_series[0]["metric"].get("train_type"), "ICNG")
        self.assertEqual(up_series[0]["metric"].get("rsu_number"), "4711")
        stamps = [float(t) for t, _ in up_series[0]["values"]]
        self.assertLessEqual(max(b - a for a, b in zip([down - MARGIN_S] + stamps, stamps + [end])), 2 * interval)
        print("ground link: %d device series, %d samples each over %d s with a %d s outage, longest gap %.1f s"
              % (len(series), min(len(s) for s in series.values()), window, OUTAGE_S,
                 max(max(b - a for a, b in zip(s, s[1:])) for s in series.values())))


if __name__ == "__main__":
    unittest.main()
