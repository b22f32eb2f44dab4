"""railwarden-status through its command line against the demo unit: the service with the demo's
configuration and fleet file (demo/), each device's snmpd of its own on a free port. Every device is
listed with its address and the exit status is 0; with the rear switch's agent stopped, its line
says so, standard error names it and the exit status is 1. RAILWARDEN_STATUS names the tool,
RAILWARDEN the service."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from snmp_peers import Railwarden, Snmpd, free_port  # noqa

TOOL = os.environ["RAILWARDEN_STATUS"]
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")
# The demo's agents, one per device, by the port demo/fleet.yml gives each.
AGENTS = {"switches_front": 16161, "switches_rear": 16162, "CCU_main": 16163}


def demo_files(workdir, ports):
    """The demo's fleet file with each device at its own agent, and its configuration with the
    ports, the fleet file and the log file to fill in (Railwarden's placeholders)."""
    with open(os.path.join(DEMO, "fleet.yml")) as f:
        fleet = f.read()
    for device, demo_port in AGENTS.items():
        fleet = fleet.replace(f"0.0.0.1:{demo_port}", f"0.0.0.1:{ports[device]}")
    with open(os.path.join(DEMO, "railwarden.yml")) as f:
        config = f.read().replace("{", "{{").replace("}", "}}")
    config = re.sub(r"(?m)^  port: \d+$", "  port: {service_port}", config)
    config = re.sub(r"(?m)^    port: \d+$", "    port: {metrics_port}", config)
    config = config.replace("fleet_file: demo/fleet.yml", "fleet_file: {fleet}")
    config = config.replace("/tmp/railwarden-demo/railwarden.log", os.path.join(workdir, "railwarden.log"))
    return fleet, config


def status(*args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAILWARDEN__")}
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60, env=env)


def rows(stdout):
    """{device: [address, connected, last answer..., failures]} of the table, header checked."""
    lines = stdout.splitlines()
    assert lines[0].split() == ["DEVICE", "ADDRESS", "CONNECTED", "LAST", "ANSWER", "FAILURES"], lines[0]
    return {line.split()[0]: line.split()[1:] for line in lines[1:]}


class RailwardenStatus(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rw-status-")
        self.agents = {}
        for device in AGENTS:
            os.makedirs(os.path.join(self.dir, device))
            self.agents[device] = Snmpd(os.path.join(self.dir, device))
            self.addCleanup(self.agents[device].stop)
        fleet, config = demo_files(self.dir, {d: a.port for d, a in self.agents.items()})
        self.service = Railwarden(self.dir, fleet, rsu_type="ICNG", rsu_nr="4711", config_yaml=config)
        self.addCleanup(self.service.stop)
        self.config = self.service.config

    def test_every_device_then_one_agent_stopped(self):
        self.service.wait_for(lambda text: all(re.search(r"(?m)^%s_connected\{.*\} 1$" % d, text) for d in AGENTS),
                              seconds=30)
        up = status("-config", self.config)
        self.assertEqual(up.returncode, 0, up.stderr + up.stdout)
        table = rows(up.stdout)
        self.assertEqual(sorted(table), sorted(AGENTS))
        for device, agent in self.agents.items():
            address, connected, *rest = table[device]
            self.assertEqual((address, connected), (f"127.0.0.1:{agent.port}", "yes"), up.stdout)
            self.assertRegex(" ".join(rest), r"^\d+s ago -$", up.stdout)
        self.assertEqual(up.stderr, "")

        self.agents["switches_rear"].stop()
        self.service.wait_for(lambda text: re.search(r"(?m)^switches_rear_connected\{.*\} 0$", text), seconds=30)
        down = status("-config", self.config)
        self.assertEqual(down.returncode, 1, down.stderr + down.stdout)
        table = rows(down.stdout)
        self.assertEqual(sorted(table), sorted(AGENTS))
        self.assertEqual(table["switches_rear"][1], "no", down.stdout)
        # Nothing listens on its port: loopback says so at once (refused), or, rate-limited, says nothing.
        self.assertRegex(" ".join(table["switches_rear"][2:]), r"ago ((refused|timeout)=\d+ ?)+$", down.stdout)
        for device in ("switches_front", "CCU_main"):
            self.assertEqual(table[device][1], "yes", down.stdout)
        self.assertEqual(down.stderr, "railwarden-status: 1 of 3 devices down: switches_rear\n")

        # The same through -url.
        by_url = status("-url", f"http://127.0.0.1:{self.service.metrics_port}/metrics")
        self.assertEqual((by_url.returncode, by_url.stdout.splitlines()[0]), (1, down.stdout.splitlines()[0]))

    def test_no_answer_and_bad_command_lines(self):
        nobody = status("-url", f"http://127.0.0.1:{free_port()}/metrics")
        self.assertEqual(nobody.returncode, 3, nobody.stderr)
        self.assertIn("Connection refused", nobody.stderr)
        missing = status("-config", os.path.join(self.dir, "no-such.yml"))
        self.assertEqual(missing.returncode, 3, missing.stderr)
        self.assertIn("no-such.yml", missing.stderr)
        for args in (["-url"], ["-url", "https://127.0.0.1/metrics"], ["-url", "http://127.0.0.1:99999/"],
                     ["extra"], ["-config"]):
            bad = status(*args)
            self.assertEqual(bad.returncode, 2, (args, bad.stderr))
            self.assertIn("usage: railwarden-status", bad.stderr)
        self.assertEqual(status("-h").returncode, 0)


if __name__ == "__main__":
    unittest.main()
