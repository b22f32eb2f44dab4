"""End to end: with metrics.poll_statistics the railwarden executable tells on /metrics, per device
and fetcher, how long its last fetch took, when it last succeeded and why it failed: a device that
never answers (time-out), a closed port (refused), a CCU polled with a wrong pass phrase
(authentication, against a real snmpd) and a host name that cannot resolve. Without the setting the
exposition is what it was. Run as `poll_statistics_e2e.py TestName` with RAILWARDEN naming the
executable."""
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import reserved_port  # noqa: E402
from skips import main  # noqa: E402
from polling_e2e import IDENTITY, device_yaml, fleet_yaml  # noqa
from snmp_peers import Railwarden, SnmpdCase, parse_exposition, promtool_check  # noqa

REASONS = ("timeout", "refused", "authentication", "decode", "name_resolution", "other")
FAMILIES = {"railwarden_poll_duration_seconds": "gauge",
            "railwarden_poll_last_success_timestamp_seconds": "gauge",
            "railwarden_poll_failures_total": "counter"}
WRONG_PASS = "not-the-demo-auth-phrase"
# A label longer than 63 characters: the resolver refuses the name at once, without asking anyone.
UNRESOLVABLE = "a" * 64 + ".invalid"

CONFIG = """logging:
  stdout_level: {stdout_level}
service:
  port: {service_port}
  fleet_file: {fleet}
  snmp:
    interval: 1s
    timeout: 300ms
    user: {user}
    security_level: authPriv
    auth_protocol: SHA
    priv_protocol: AES
metrics:
  poll_statistics: %s
  prometheus:
    port: {metrics_port}
    enabled: true
"""


def statistics(families):
    """{(family, device, fetcher, reason): value} of the poll statistics, every series checked to carry
    the train's identity."""
    out = {}
    for name, kind in FAMILIES.items():
        assert families.get(name, (None,))[0] == kind, (name, families.get(name))
        for labels, value in families[name][1]:
            for key, expected in IDENTITY.items():
                assert labels.get(key) == expected, (name, labels)
            out[(name, labels["device"], labels["fetcher"], labels.get("reason"))] = value
    return out


def failures(stats, device, fetcher):
    """The failure counts of one fetcher that are not 0, by reason."""
    counts = {reason: stats[("railwarden_poll_failures_total", device, fetcher, reason)] for reason in REASONS}
    return {reason: n for reason, n in counts.items() if n}


class PollStatistics(SnmpdCase):
    def fleet(self, silent_port, closed_port):
        port = self.snmpd.port
        switches = device_yaml(2, port, locations={"A": f"0.0.0.1:{port}", "silent": f"0.0.0.1:{silent_port}",
                                                   "closed": f"0.0.0.1:{closed_port}"})
        waps = "\n".join(" " * 10 + line for line in [
            "snmp_version: 2", "location:", f"  lost: {{DNS: '{UNRESOLVABLE}:161'}}",
            "snmp_items:", "  sysName: .1.3.6.1.2.1.1.5.0"])
        return fleet_yaml(switches=switches, waps=waps, ccu=device_yaml(3, port))

    def silent_socket(self):
        """A UDP port on which something is bound but never answers."""
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        self.addCleanup(s.close)
        return s.getsockname()[1]

    def test_failures_name_the_reason_seen(self):
        fleet = self.fleet(self.silent_socket(), reserved_port(socket.SOCK_DGRAM))
        started = time.time()
        service = self.start(fleet, config_yaml=CONFIG % "true", extra_env={"CCU_SNMP_AUTHPASSPHRASE": WRONG_PASS})
        expected = {  # device: the one reason each of its fetchers fails with
            "switches_silent": "timeout",
            "switches_closed": "refused",
            "CCU_main": "authentication",
            "WAPs_lost": "name_resolution",
        }

        def every_reason_seen_twice(text):
            try:
                stats = statistics(parse_exposition(text))
            except (AssertionError, KeyError):
                return False
            return all(failures(stats, device, "walker:ifTable" if device != "WAPs_lost" else "getter")
                       .get(reason, 0) >= 2 for device, reason in expected.items())

        text = service.wait_for(every_reason_seen_twice, seconds=30)
        self.assertEqual(promtool_check(text), [])
        stats = statistics(parse_exposition(text))
        fetchers = {"switches_A": ["getter", "walker:ifTable"], "switches_silent": ["getter", "walker:ifTable"],
                    "switches_closed": ["getter", "walker:ifTable"], "CCU_main": ["getter", "walker:ifTable"],
                    "WAPs_lost": ["getter"]}
        self.assertEqual(sorted({(d, f) for (_, d, f, _) in stats}),
                         sorted((d, f) for d, fs in fetchers.items() for f in fs))
        # Where each device is polled, one series each: the host's address (HOSTNAME=localhost) and port.
        info = {labels["device"]: (labels["address"], value)
                for labels, value in parse_exposition(text)["railwarden_device_info"][1]}
        port = self.snmpd.port
        self.assertEqual(info, {"switches_A": (f"127.0.0.1:{port}", 1),
                                "switches_silent": (f"127.0.0.1:{fleet_port(fleet, 'silent')}", 1),
                                "switches_closed": (f"127.0.0.1:{fleet_port(fleet, 'closed')}", 1),
                                "CCU_main": (f"127.0.0.1:{port}", 1), "WAPs_lost": (f"{UNRESOLVABLE}:161", 1)})
        for device, reason in expected.items():
            for fetcher in fetchers[device]:
                counts = failures(stats, device, fetcher)
                self.assertEqual(list(counts), [reason], (device, fetcher, counts))
                self.assertEqual(stats[("railwarden_poll_last_success_timestamp_seconds", device, fetcher, None)],
                                 0, (device, fetcher))
        # A time-out takes the time-out; a refusal comes back at once; nothing ran for the lost WAP.
        for fetcher in fetchers["switches_silent"]:
            self.assertGreaterEqual(stats[("railwarden_poll_duration_seconds", "switches_silent", fetcher, None)],
                                    0.3)
        self.assertLess(stats[("railwarden_poll_duration_seconds", "switches_closed", "getter", None)], 0.3)
        self.assertEqual(stats[("railwarden_poll_duration_seconds", "WAPs_lost", "getter", None)], 0)
        for fetcher in fetchers["switches_A"]:
            self.assertEqual(failures(stats, "switches_A", fetcher), {})
            last = stats[("railwarden_poll_last_success_timestamp_seconds", "switches_A", fetcher, None)]
            self.assertGreaterEqual(last, int(started))
            self.assertLessEqual(last, time.time())
            self.assertGreater(stats[("railwarden_poll_duration_seconds", "switches_A", fetcher, None)], 0)
        self.assertEqual(service.stop(), 0)
        self.assertNotIn(WRONG_PASS, service.log())
        self.assertNotIn(WRONG_PASS, text)

    def test_without_the_setting_the_exposition_is_as_before(self):
        """The same devices polled with and without the setting: the exposition without it is the one
        with it, less the three families, family by family and byte for byte (the process's own families
        aside)."""
        fleet = self.fleet(self.silent_socket(), reserved_port(socket.SOCK_DGRAM))
        sub = os.path.join(self.dir, "off")
        os.makedirs(sub)
        on = self.start(fleet, config_yaml=CONFIG % "true")
        off = self.start_in(sub, fleet, config_yaml=CONFIG % "false")

        def polled(text):
            return all(f"{d}_connected{{" in text
                       for d in ("switches_A", "switches_silent", "switches_closed", "CCU_main"))

        on.wait_for(polled)
        off.wait_for(polled)
        self.assertNotIn("railwarden_poll", off.scrape())
        # Both have polled at least once; stable values only (the walked columns do not move).
        self.assertEqual(device_part(off.scrape()),
                         device_part(on.scrape(), drop=tuple(FAMILIES) + ("railwarden_device_info",)))
        self.assertEqual(on.stop(), 0)
        self.assertEqual(off.stop(), 0)

    def start_in(self, workdir, fleet, **kwargs):
        service = Railwarden(workdir, fleet, **kwargs)
        self.addCleanup(service.stop)
        return service


def fleet_port(fleet, location):
    """The port of a location of the fixture fleet (0.0.0.1:PORT)."""
    return int(re.search(r"%s: .*0\.0\.0\.1:(\d+)" % location, fleet).group(1))


def device_part(text, drop=()):
    """{family: its lines} of the exposition, without the process collector's families (they move by
    themselves) and those named in `drop`. By family: the pollers of both runs made theirs in their
    own order."""
    blocks, name = {}, None
    for line in text.splitlines(keepends=True):
        m = re.match(r"# (?:HELP|TYPE) (\S+)", line)
        if m:
            name = m.group(1)
        blocks.setdefault(name, []).append(line)
    return {name: "".join(lines) for name, lines in blocks.items()
            if not name.startswith(("process_", "promhttp_")) and name not in drop}


if __name__ == "__main__":
    main()
