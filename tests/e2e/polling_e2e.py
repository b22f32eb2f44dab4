"""End to end: the railwarden executable polls a real snmpd on 127.0.0.1 and serves what it
fetched on /metrics. Run as `polling_e2e.py TestName` with RAILWARDEN naming the executable."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import reserved_port  # noqa: E402
from skips import main  # noqa: E402
from snmp_peers import SnmpdCase, parse_exposition, promtool_check, snmp_text  # noqa

IDENTITY = {"rsu_number": "1042", "train_type": "DEMO", "sub_train_type": "DEMO"}  # no sub-type variable: the train type
SYS = {"sysName": ".1.3.6.1.2.1.1.5.0", "sysLocation": ".1.3.6.1.2.1.1.6.0", "sysDescr": ".1.3.6.1.2.1.1.1.0"}
# Columns of ifTable that do not move while the test runs, by stride.
IF_COLUMNS = {"ifIndex": 0, "ifDescr": 1, "ifType": 2, "ifMtu": 3, "ifPhysAddress": 5}
FORMATS = {"ifPhysAddress": "hex"}
# Interface 1 (loopback, present on every machine) gets a MAC address made of printable bytes, which
# net-snmp would print as a STRING: the expectation must follow the field's format, not the printing.
PRINTABLE_MAC = 'override .1.3.6.1.2.1.2.2.1.6.1 octet_str "*SuhB!"\n'


def field_yaml(name, stride):
    fmt = f", format: {FORMATS[name]}" if name in FORMATS else ""
    return f"- {{name: {name}, stride: {stride}{fmt}}}"


def device_yaml(version, port, items=SYS, walk=True, locations=None, indent=10):
    pad = " " * indent
    lines = [f"snmp_version: {version}"]
    if locations is None:
        lines.append(f"IP: 0.0.0.1:{port}")
    else:
        lines.append("location:")
        lines += [f"  {name}: {{IP: '{ip}'}}" for name, ip in locations.items()]
    lines.append("snmp_items:")
    lines += [f"  {name}: {oid}" for name, oid in items.items()]
    if walk:
        lines += ["walk_items:", "  ifTable:", "    oid: .1.3.6.1.2.1.2.2", "    index_start: 1",
                  "    total_fields: 22", "    fields:"]
        lines += ["      " + field_yaml(name, stride) for name, stride in IF_COLUMNS.items()]
    return "\n".join(pad + l for l in lines)


def fleet_yaml(switches=None, ccu=None, waps=None):
    out = ["train_types:", "  DEMO:", "    ranges:", "      1000-1999:", "        subtype: DEMO-A", "        cars: 4"]
    for key, body in (("switches", switches), ("WAPs", waps), ("CCU", ccu)):
        if body is not None:
            out += [f"        {key}:", body]
    return "\n".join(out) + "\n"


def series(families, name):
    """The single series of a family, checked to carry the train's identity."""
    assert name in families, "no family %s among %s" % (name, sorted(families))
    kind, samples = families[name]
    assert kind == "gauge" and len(samples) == 1, (name, families[name])
    labels, value = samples[0]
    for key, expected in IDENTITY.items():
        assert labels.get(key) == expected, (name, labels)
    return labels, value


class Polling(SnmpdCase):
    SNMPD_EXTRA_CONF = PRINTABLE_MAC

    def check_device(self, families, source, get):
        """Every scalar and table value of one device equals what the net-snmp tools report."""
        expected = get(*SYS.values())
        for name, oid in SYS.items():
            labels, value = series(families, f"{source}_{name}")
            self.assertEqual(labels["value_type"], "string")
            self.assertEqual(labels["string_value"], snmp_text(expected[oid]), name)
            self.assertEqual(value, 1)
        walked = self.snmpd.walk_v2(".1.3.6.1.2.1.2.2")
        rows = len(walked) // 22
        self.assertGreater(rows, 0)
        column = sorted(walked.items(), key=lambda kv: [int(p) for p in kv[0].strip(".").split(".")])
        self.assertEqual(snmp_text(walked[".1.3.6.1.2.1.2.2.1.6.1"], "hex"), "2a:53:75:68:42:21")
        for row in range(rows):
            for name, stride in IF_COLUMNS.items():
                oid, typed = column[stride * rows + row]
                labels, value = series(families, f"{source}_ifTable_{row + 1}_{name}")
                if typed[0] in ("INTEGER", "Gauge32"):
                    self.assertEqual(labels["value_type"], "int", name)
                    self.assertEqual(value, float(typed[1]), (oid, name))
                else:
                    self.assertEqual(labels["value_type"], "string", name)
                    self.assertEqual(labels["string_value"], snmp_text(typed, FORMATS.get(name, "")), (oid, name))
        labels, value = series(families, f"{source}_connected")
        self.assertEqual((labels["value_type"], value), ("bool", 1.0), source)

    def check_two_switches_and_ccu(self, service):
        """Switches A and B (SNMPv2c) and the CCU (SNMPv3) polled in full; promtool reads the exposition."""
        sources = ["switches_A", "switches_B", "CCU_main"]
        text = service.wait_for(lambda t: all(f"{s}_connected{{" in t and f"{s}_ifTable_1_ifDescr" in t
                                              for s in sources))
        families = parse_exposition(text)
        self.check_device(families, "switches_A", self.snmpd.get_v2)
        self.check_device(families, "switches_B", self.snmpd.get_v2)
        self.check_device(families, "CCU_main", self.snmpd.get_v3)
        self.maxDiff = None
        self.assertEqual(promtool_check(text), [])

    def test_full_fleet(self):
        port = self.snmpd.port
        fleet = fleet_yaml(switches=device_yaml(2, port, locations={"A": f"0.0.0.1:{port}", "B": f"0.0.0.1:{port}"}),
                           ccu=device_yaml(3, port))
        service = self.start(fleet)
        self.check_two_switches_and_ccu(service)
        self.assertNotIn("demo-auth-phrase", service.log())
        self.assertNotIn("demo-priv-phrase", service.log())
        self.assertEqual(service.stop(), 0)

    def test_merge_keys_in_both_files(self):
        """Both files share blocks through anchors and merge keys, write integers in YAML's forms
        and end with a second document that an editor left; the merged devices are polled."""
        port = self.snmpd.port
        fields = "\n".join("          " + field_yaml(name, stride) for name, stride in IF_COLUMNS.items())
        items = "\n".join(f"      {name}: {oid}" for name, oid in SYS.items())
        fleet = f"""blocks:
  system: &system
    snmp_items:
{items}
  switch: &switch
    <<: *system
    snmp_version: 2
    walk_items:
      ifTable:
        oid: .1.3.6.1.2.1.2.2
        index_start: 0x1
        total_fields: 0o26
        fields:
{fields}
train_types:
  DEMO:
    ranges:
      1000-1999:
        subtype: DEMO-A
        cars: 0b100
        switches:
          <<: *switch
          location:
            A: {{IP: '0.0.0.1:{port}'}}
            B: {{IP: '0.0.0.1:{port}'}}
        CCU:
          <<: [{{snmp_version: 3, IP: '0.0.0.1:{port}'}}, *switch]
---
# generated
"""
        config = """x-snmp: &snmp
  interval: 1s
  timeout: 500ms
  user: {user}
  security_level: authPriv
x-v3: &v3
  auth_protocol: SHA
  priv_protocol: AES
x-service: &service
  fleet_file: {fleet}
  snmp:
    <<: [*snmp, *v3]
logging:
  stdout_level: {stdout_level}
service:
  <<: *service
  port: {service_port:_}
metrics:
  prometheus:
    port: {metrics_port}
    enabled: true
---
# left by an editor
"""
        service = self.start(fleet, config_yaml=config)
        self.check_two_switches_and_ccu(service)
        log = service.log()
        for path in (service.config, service.fleet):
            warnings = [l for l in log.splitlines() if "more than one YAML document; only the first is read" in l
                        and path in l]
            self.assertEqual(len(warnings), 1, log)
        self.assertEqual(service.stop(), 0)

    def test_closed_port_is_disconnected_and_throttled(self):
        """The poll statistics count the failed cycles, so that one line is counted against failures
        seen to have happened, not against a pause."""
        port = self.snmpd.port
        closed = reserved_port(socket_kind_udp())
        fleet = fleet_yaml(switches=device_yaml(2, port, walk=False,
                                                locations={"A": f"0.0.0.1:{port}", "dead": f"0.0.0.1:{closed}"}))
        service = self.start(fleet, interval="1s", timeout="300ms",
                             extra_env={"RAILWARDEN__METRICS__POLL_STATISTICS": "true"})

        def failed_cycles(text):
            families = parse_exposition(text)
            return sum(value for labels, value in families.get("railwarden_poll_failures_total", ("", []))[1]
                       if labels.get("device") == "switches_dead")
        text = service.wait_for(lambda t: "switches_A_connected{" in t and failed_cycles(t) >= 3, seconds=60)
        families = parse_exposition(text)
        self.assertEqual(series(families, "switches_dead_connected")[1], 0.0)
        self.assertEqual(series(families, "switches_A_connected")[1], 1.0)
        self.assertEqual(series(families, "switches_A_sysName")[0]["string_value"], "railwarden-demo")
        failures = [l for l in service.log().splitlines()
                    if f"Failed to complete periodic task task-switches-127.0.0.1:{closed}" in l]
        self.assertEqual(len(failures), 1, service.log())
        self.assertEqual(service.stop(), 0)

    def test_version_2c_is_a_warning_and_the_unit_still_starts(self):
        port = self.snmpd.port
        fleet = fleet_yaml(switches=device_yaml(2, port, walk=False, locations={"A": f"0.0.0.1:{port}"}),
                           waps=device_yaml("2c", port, walk=False, locations={"W": f"0.0.0.1:{port}"}))
        service = self.start(fleet)
        service.wait_for(lambda t: "switches_A_connected{" in t)
        log = service.log()
        self.assertIn("DEMO-A - waps: invalid SNMP version: 2c", log)
        self.assertIn("failed to fill snmp versions (DEMO - 1000-1999)", log)
        self.assertIn("unsupported SNMP version", log)
        self.assertNotIn("WAPs_W_", service.scrape())

    def test_unknown_train_type_stops_softly(self):
        service = self.start(fleet_yaml(switches=device_yaml(2, self.snmpd.port)), rsu_type="NOSUCHTYPE")
        self.assertEqual(service.proc.wait(timeout=20), 0)
        log = service.log()
        self.assertIn("cannot load train rsu range settings", log)
        self.assertIn("train type settings not found", log)
        self.assertNotIn("Started railwarden", log)

    def test_many_pollers_while_scraping(self):
        port = self.snmpd.port
        locations = {f"sw{i:02}": f"0.0.0.1:{port}" for i in range(16)}
        fleet = fleet_yaml(switches=device_yaml(2, port, locations=locations), ccu=device_yaml(3, port))
        service = self.start(fleet, interval="1s", timeout="2s")
        service.wait_for(lambda t: "CCU_main_connected{" in t)
        deadline = time.monotonic() + float(os.environ.get("RW_E2E_SCRAPE_SECONDS", "8"))
        errors, scrapes = [], [0]

        def scrape_loop():
            while time.monotonic() < deadline and not errors:
                try:
                    parse_exposition(service.scrape())
                    scrapes[0] += 1
                except Exception as e:  # a torn or malformed exposition
                    errors.append(repr(e))

        threads = [threading.Thread(target=scrape_loop) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertGreater(scrapes[0], 10)
        families = parse_exposition(service.scrape())
        for name in locations:
            self.assertEqual(series(families, f"switches_{name}_connected")[1], 1.0, name)
        self.assertEqual(service.stop(), 0)


def socket_kind_udp():
    import socket
    return socket.SOCK_DGRAM


if __name__ == "__main__":
    main()
