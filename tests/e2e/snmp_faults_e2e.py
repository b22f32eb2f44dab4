"""End to end: the railwarden executable polls a real snmpd through a relay that plays a faulty or
hostile network: answers with one value that cannot be decoded, and forged SNMPv3 reports sent
ahead of the genuine answers. Run as `snmp_faults_e2e.py TestName` with RAILWARDEN naming the
executable."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from skips import main  # noqa: E402
from polling_e2e import SYS, device_yaml, fleet_yaml, series  # noqa
from snmp_peers import SnmpdCase, parse_exposition, snmp_text  # noqa
from snmp_relay import Relay  # noqa

# A Gauge32 of five octets, as a switch in the field sent it (snmpget reads 1410065408).
BAD_GAUGE = bytes.fromhex("420502540be400")
SYS_LOCATION = ".1.3.6.1.2.1.1.6.0"
IF_MTU_ROW_1 = ".1.3.6.1.2.1.2.2.1.4.1"


class SnmpFaults(SnmpdCase):
    def relay(self, version, **kwargs):
        relay = Relay(self.snmpd.port, version, **kwargs)
        self.addCleanup(relay.stop)
        return relay

    def test_undecodable_binding_costs_one_value(self):
        bad = {SYS_LOCATION: BAD_GAUGE, IF_MTU_ROW_1: BAD_GAUGE}
        v2, v3 = self.relay(2, values=bad), self.relay(3, values=bad)
        fleet = fleet_yaml(switches=device_yaml(2, v2.port, locations={"A": f"0.0.0.1:{v2.port}"}),
                           ccu=device_yaml(3, v3.port))
        service = self.start(fleet, interval="1s", timeout="5s")
        sources = ["switches_A", "CCU_main"]
        text = service.wait_for(lambda t: all(f"{s}_connected{{" in t and f"{s}_ifTable_1_ifDescr" in t
                                              for s in sources))
        families = parse_exposition(text)
        expected = self.snmpd.get_v2(SYS["sysName"], SYS["sysDescr"])
        for source in sources:
            self.assertEqual(series(families, f"{source}_connected")[1], 1.0, source)
            for name in ("sysName", "sysDescr"):
                labels, _ = series(families, f"{source}_{name}")
                self.assertEqual(labels["string_value"], snmp_text(expected[SYS[name]]), (source, name))
            self.assertNotIn(f"{source}_sysLocation", families)
            self.assertIn(f"{source}_ifTable_1_ifType", families)
            self.assertNotIn(f"{source}_ifTable_1_ifMtu", families)
        self.assertEqual(service.stop(), 0)
        log = service.log()
        self.assertNotIn("request timeout", log)
        # Each poll of the bad value costs that value and is reported: the decoder's line, then
        # the fetcher's, both at error level, and nothing else fails.
        decoded = log.count(f"undecodable Gauge32 value for oid {SYS_LOCATION}")
        self.assertGreaterEqual(decoded, 2, log)  # both devices at least once
        self.assertEqual(log.count(f"failed to parse oid value: {{Name:{SYS_LOCATION} Type:Gauge32"), decoded, log)
        walked = log.count(f"undecodable Gauge32 value for oid {IF_MTU_ROW_1}")
        self.assertGreaterEqual(walked, 2, log)
        self.assertEqual(log.count("failed to parse value for field ifMtu: walker: ifTable"), walked, log)
        self.assertNotIn("Failed to complete periodic task", log)

    def test_forged_reports_do_not_silence_the_ccu(self):
        for forge in ("notInTimeWindows", "wrongDigests", "unknownEngineIDs"):
            with self.subTest(forge=forge):
                relay = self.relay(3, forge=forge)
                service = self.start(fleet_yaml(ccu=device_yaml(3, relay.port, walk=False)), interval="1s",
                                     timeout="2s")
                # More cycles, each request preceded by a forged report.
                text = service.wait_for(lambda t: "CCU_main_connected{" in t and relay.forged >= 3, seconds=60)
                families = parse_exposition(text)
                self.assertEqual(series(families, "CCU_main_connected")[1], 1.0)
                expected = self.snmpd.get_v3(*SYS.values())
                for name, oid in SYS.items():
                    self.assertEqual(series(families, f"CCU_main_{name}")[0]["string_value"],
                                     snmp_text(expected[oid]), name)
                self.assertGreaterEqual(relay.forged, 3)
                self.assertEqual(service.stop(), 0)
                log = service.log()
                self.assertNotIn("usmStats", log)
                self.assertNotIn("Failed to complete periodic task", log)


if __name__ == "__main__":
    main()
