"""End to end: the railwarden executable walks the tables of real devices, recordings served by
snmpsim (recordings/): a switch whose ifTable leaves cells and whole columns out, and a host with
complete tables, a table of one column fewer than its MIB and one with holes. Every walked value
stands under the name of its own row and column, as snmpwalk reads them, with GetNext and GetBulk,
SNMPv2c and SNMPv3; a walk whose columns are not total_fields in number records nothing, counts as a decode
failure every cycle and is one error line naming walker and device over many cycles; complete
tables give the exposition they always gave (golden/complete_tables.prom).
Run as `walk_e2e.py Walks.test_NAME` with RAILWARDEN naming the executable; with
RW_WRITE_GOLDEN=1 the complete-tables test writes the golden file instead of comparing."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from skips import main  # noqa: E402
from snmp_peers import SNMPSIM_RECORDING, Railwarden, Snmpsim, Workdir, parse_exposition  # noqa

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "complete_tables.prom")
IF_ENTRY = ".1.3.6.1.2.1.2.2.1"
HR_STORAGE_ENTRY = ".1.3.6.1.2.1.25.2.3.1"
HR_DEVICE_ENTRY = ".1.3.6.1.2.1.25.3.2.1"
HR_SWRUN_ENTRY = ".1.3.6.1.2.1.25.4.2.1"

# Walk items: name, table entry, fields (name: column arc, with "hex" for the hex format), and
# total_fields (None: the columns the device has).
IF_FIELDS = {"ifIndex": 1, "ifDescr": 2, "ifType": 3, "ifMtu": 4, "ifSpeed": 5, "ifPhysAddress": (6, "hex"),
             "ifOperStatus": 8, "ifInOctets": 10, "ifOutOctets": 16, "ifOutErrors": 20}
STORAGE_FIELDS = {"index": 1, "descr": 3, "units": 4, "size": 5, "used": 6}
SPARSE_HOST = [("hrStorage", HR_STORAGE_ENTRY, STORAGE_FIELDS, None),
               ("hrStorage7", HR_STORAGE_ENTRY, STORAGE_FIELDS, 7),  # as the MIB has it; the host has 6
               ("hrDevice", HR_DEVICE_ENTRY, {"index": 1, "descr": 3, "status": 5, "errors": 6}, None)]
THROTTLED = 50  # identical failures left unlogged after a logged one (the pollers' kMaxLogLines)
SPARSE_SWITCH = [("ifTable", IF_ENTRY, IF_FIELDS, None),
                 ("ifTable22", IF_ENTRY, {"ifIndex": 1, "ifDescr": 2}, 22)]  # the switch has 18
COMPLETE_HOST = [("ifTable", IF_ENTRY, {k: v for k, v in IF_FIELDS.items() if k != "ifOutErrors"}, 22),
                 ("hrStorage", HR_STORAGE_ENTRY, STORAGE_FIELDS, 6),
                 ("hrSWRun", HR_SWRUN_ENTRY, {"index": 1, "name": 2, "path": 4, "parameters": 5, "type": 6,
                                              "status": 7}, 7)]


def oid_key(dotted):
    return [int(arc) for arc in dotted.strip(".").split(".")]


class Table:
    """A table as snmpwalk reads it: its cells by (column arc, row index), its columns and rows in
    OID order."""

    def __init__(self, agent, entry):
        self.cells = {}
        for oid, typed in agent.walk(entry).items():
            column, row = oid[len(entry) + 1:].split(".", 1)
            self.cells[(int(column), row)] = typed
        self.columns = sorted({column for column, _ in self.cells})
        self.rows = sorted({row for _, row in self.cells}, key=oid_key)


def column_and_format(layout):
    """A field's column arc and format ("" for the default) from its entry in a fields table."""
    return (layout, "") if isinstance(layout, int) else layout


def walk_items_yaml(items, tables, pad):
    lines = ["walk_items:"]
    for name, entry, fields, total in items:
        columns = tables[entry].columns
        lines += [f"  {name}:", f"    oid: {entry[:-2]}", "    index_start: 1",
                  f"    total_fields: {total if total is not None else len(columns)}", "    fields:"]
        for field, layout in fields.items():
            column, fmt = column_and_format(layout)
            fmt = f", format: {fmt}" if fmt else ""
            lines.append(f"      - {{name: {field}, stride: {columns.index(column)}{fmt}}}")
    return "\n".join(pad + line for line in lines)


def device_yaml(version, port, items, tables, location=None):
    pad = " " * 10
    lines = [f"snmp_version: {version}"]
    lines += [f"IP: 0.0.0.1:{port}"] if location is None else ["location:", f"  {location}: {{IP: '0.0.0.1:{port}'}}"]
    lines += ["snmp_items:", "  sysName: .1.3.6.1.2.1.1.5.0", "  sysDescr: .1.3.6.1.2.1.1.1.0"]
    return "\n".join(pad + line for line in lines) + "\n" + walk_items_yaml(items, tables, pad)


def fleet_yaml(devices):
    out = ["train_types:", "  DEMO:", "    ranges:", "      1000-1999:", "        subtype: DEMO-A", "        cars: 4"]
    for key, body in devices.items():
        out += [f"        {key}:", body]
    return "\n".join(out) + "\n"


def unescape(label):
    out, i = [], 0
    while i < len(label):
        if label[i] == "\\" and i + 1 < len(label):
            out.append("\n" if label[i + 1] == "n" else label[i + 1])
            i += 2
        else:
            out.append(label[i])
            i += 1
    return "".join(out)


def device_lines(exposition, source):
    lines = exposition.split("\n")  # not splitlines(): a label value may hold a carriage return
    return "".join(line + "\n" for line in lines if f" {source}_" in line or line.startswith(source))


class Walks(unittest.TestCase):
    def setUp(self):
        self.workdir = Workdir()
        self.dir = self.workdir.__enter__()
        self.addCleanup(self.workdir.__exit__, None, None, None)

    def agents(self, *recordings):
        agents = [Snmpsim(self.dir, recording) for recording in recordings]
        for agent in agents:
            self.addCleanup(agent.stop)
        for agent in agents:
            agent.wait_until_answering()
        return agents

    def start(self, fleet, extra_env=None, **snmp):
        service = Railwarden(self.dir, fleet, interval="1s", timeout="5s", extra_env=extra_env,
                             snmp={"community": SNMPSIM_RECORDING, **snmp})
        self.addCleanup(service.stop)
        return service

    def check_values(self, families, source, items, tables):
        """Every field of every row holds snmpwalk's value of that row and column; a cell the
        device left out has no family; a walk that cannot be laid out has none at all."""
        for name, entry, fields, total in items:
            table = tables[entry]
            prefix = f"{source}_{name}_"
            walked = {family for family in families if family.startswith(prefix)}
            if total is not None and total != len(table.columns):
                self.assertEqual(walked, set(), (source, name))
                continue
            expected = set()
            for number, row in enumerate(table.rows, start=1):
                for field, layout in fields.items():
                    column, fmt = column_and_format(layout)
                    typed = table.cells.get((column, row))
                    family = f"{prefix}{number}_{field}"
                    if typed is None:
                        continue
                    expected.add(family)
                    self.assertIn(family, families, (source, name, row))
                    self.check_value(families[family], typed, fmt == "hex", (family, row))
            self.assertEqual(walked, expected, (source, name))

    def check_value(self, family, typed, hex_format, where):
        kind, samples = family
        self.assertEqual((kind, len(samples)), ("gauge", 1), where)
        labels, value = samples[0]
        snmp_type, text = typed
        if snmp_type in ("INTEGER", "Counter32", "Gauge32", "Counter64", "Timeticks"):
            self.assertEqual(value, float(text), where)
            return
        self.assertIn(snmp_type, ("Hex-STRING", "STRING", ""), where)
        octets = bytes.fromhex(text) if snmp_type == "Hex-STRING" else text.strip('"').encode()
        expected = ":".join("%02x" % b for b in octets) if hex_format else octets.decode("utf-8", "replace")
        self.assertEqual((labels["value_type"], unescape(labels["string_value"]), value), ("string", expected, 1.0),
                         where)

    def check_one_line_per_failed_walk(self, log, walker, device, found, total, seconds):
        """A walk that fails every cycle is an error line of the walker's naming the device, the first
        time and then once per THROTTLED + 1 cycles alike (the walker's throttle, as the task
        runner's), and the task runner does not repeat it. Cycles start at most once a second (the
        interval): a service that ran `seconds` had at most seconds + 2 of them, however slow."""
        mentions = [line for line in log.splitlines() if f"walker: {walker}" in line]
        message = (f'msg="walked columns do not match total_fields ({found} found, total_fields {total}), '
                   f'nothing recorded: walker: {walker}, device {device}')
        self.assertGreaterEqual(len(mentions), 1, log)
        self.assertLessEqual(len(mentions), 1 + int(seconds + 2) // (THROTTLED + 1), "\n".join(mentions[:5]))
        for line in mentions:
            self.assertIn("level=error", line)
            self.assertIn(message, line)

    def decode_failures(self, text, device, walker):
        for labels, value in parse_exposition(text).get("railwarden_poll_failures_total", ("", []))[1]:
            if (labels["device"], labels["fetcher"], labels["reason"]) == (device, f"walker:{walker}", "decode"):
                return value
        return 0

    def check_sparse_tables(self, max_repetitions):
        switch, host = self.agents("cisco_16_switch", "linux_host")
        tables = {IF_ENTRY: Table(switch, IF_ENTRY), HR_STORAGE_ENTRY: Table(host, HR_STORAGE_ENTRY),
                  HR_DEVICE_ENTRY: Table(host, HR_DEVICE_ENTRY)}
        interfaces = tables[IF_ENTRY]
        self.assertEqual((len(interfaces.cells), len(interfaces.columns), len(interfaces.rows)), (1042, 18, 59))
        fleet = fleet_yaml({"switches": device_yaml(2, switch.port, SPARSE_SWITCH, tables, location="cisco"),
                            "WAPs": device_yaml(2, host.port, SPARSE_HOST, tables, location="host"),
                            "CCU": device_yaml(3, switch.port, SPARSE_SWITCH[:1], tables)})
        started = time.monotonic()
        service = self.start(fleet, max_repetitions=max_repetitions,
                             extra_env={"RAILWARDEN__METRICS__POLL_STATISTICS": "true"})
        sources = {"switches_cisco": SPARSE_SWITCH, "WAPs_host": SPARSE_HOST, "CCU_main": SPARSE_SWITCH[:1]}
        text = service.wait_for(lambda t: all(f"{s}_connected{{" in t for s in sources), seconds=150)
        families = parse_exposition(text)
        for source, items in sources.items():
            self.assertEqual(families[f"{source}_connected"][1][0][1], 1.0, source)
            self.check_values(families, source, items, tables)
        # Cycles go on failing the same way: counted every time, logged now and then.
        failing = {("switches_cisco", "ifTable22"), ("WAPs_host", "hrStorage7")}
        text = service.wait_for(lambda t: all(self.decode_failures(t, *f) >= 3 for f in failing), seconds=150)
        self.assertEqual(service.stop(), 0)
        ran = time.monotonic() - started
        log = service.log()
        self.check_one_line_per_failed_walk(log, "ifTable22", "'switches' (cisco - ", 18, 22, ran)
        self.check_one_line_per_failed_walk(log, "hrStorage7", "'WAPs' (host - ", 6, 7, ran)
        self.assertNotIn("Failed to complete periodic task", log)
        self.assertNotIn("walk index out of bounds", log)

    def test_sparse_tables_getnext(self):
        self.check_sparse_tables(0)

    def test_sparse_tables_getbulk(self):
        self.check_sparse_tables(10)

    def test_complete_tables_as_before(self):
        """The exposition of complete tables, byte for byte as the position rule gave it."""
        host, = self.agents("linux_host")
        tables = {entry: Table(host, entry) for entry in (IF_ENTRY, HR_STORAGE_ENTRY, HR_SWRUN_ENTRY)}
        for entry, table in tables.items():
            self.assertEqual(len(table.cells), len(table.columns) * len(table.rows), entry)
        fleet = fleet_yaml({"switches": device_yaml(2, host.port, COMPLETE_HOST, tables, location="host")})
        service = self.start(fleet)
        text = service.wait_for(lambda t: "switches_host_connected{" in t, seconds=150)
        families = parse_exposition(text)
        self.check_values(families, "switches_host", COMPLETE_HOST, tables)
        lines = device_lines(text, "switches_host")
        if os.environ.get("RW_WRITE_GOLDEN"):
            with open(GOLDEN, "w") as f:
                f.write(lines)
        with open(GOLDEN) as f:
            self.assertEqual(lines, f.read())
        self.assertEqual(service.stop(), 0)
        self.assertNotIn("level=error", service.log())


if __name__ == "__main__":
    main()
