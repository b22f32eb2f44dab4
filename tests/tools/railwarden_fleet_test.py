"""railwarden-fleet through its command line, on the fixture fleets in fleets/ (one per kind of
finding). RAILWARDEN_FLEET names the executable."""
import os
import subprocess
import unittest

import yaml

TOOL = os.environ["RAILWARDEN_FLEET"]
FLEETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fleets")


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)


def fleet(name):
    return os.path.join(FLEETS, name)


# fixture, exit status, findings as LINE: SEVERITY: TEXT (the file name is put in front).
CHECKS = [
    ("clean.yml", 0, []),
    ("overlapping_ranges.yml", 1, [
        '6: error: train type "TYPEA": range keys "0150" and "100-199" (line 4) both match RSU number 150; '
        'the service takes "0150" (it tries the keys in byte order)',
    ]),
    ("range_never_matches.yml", 1, [
        '4: error: train type "TYPEA": range key "10-5" never matches: its start is above its end',
        '6: error: train type "TYPEA": range key "5 - 10" never matches '
        '(the service logs "invalid range string - ignored: 5 - 10")',
        '8: error: train type "TYPEA": range key "20-" never matches '
        '(the service logs "invalid range end value - ignored: ")',
        '10: warning: train type "TYPEB" has no ranges: no unit of it starts',
    ]),
    ("snmp_version.yml", 0, [
        "7: warning: failed to fill snmp versions (TYPEA - 1-9): a1 - switches: invalid SNMP version: 2c "
        "(this device group is not polled)",
        "10: warning: failed to fill snmp versions (TYPEA - 1-9): a1 - ccu: invalid SNMP version:  "
        "(this device group is not polled)",
    ]),
    ("oids.yml", 1, [
        '10: error: train type "TYPEA", range "1-9", switches: snmp item "letters": OID ".1.3.6.1.2.1.x" '
        "cannot be sent: invalid OID '.1.3.6.1.2.1.x'",
        '11: error: train type "TYPEA", range "1-9", switches: snmp item "noDot": OID "1.3.6.1.2.1.1.5.0" '
        "is answered under the name .1.3.6.1.2.1.1.5.0, which differs from the text: nothing fetched is recorded",
        '12: error: train type "TYPEA", range "1-9", switches: snmp item "badRoot": OID ".5.1" '
        "cannot be sent: invalid OID '.5.1': first arcs out of range",
        '19: error: train type "TYPEA", range "1-9", switches: walk item "empty": OID ".1.3..6" '
        "cannot be sent: invalid OID '.1.3..6'",
    ]),
    ("walk_items.yml", 1, [
        '11: error: train type "TYPEA", range "1-9", switches: walk item "noColumns": total_fields is 0: '
        "the walk gives no rows",
        '18: error: train type "TYPEA", range "1-9", switches: walk item "ifTable": field "beyond" has stride 3, '
        "outside the 3 columns of a row",
        '19: error: train type "TYPEA", range "1-9", switches: walk item "ifTable": field "before" has stride -1, '
        "outside the 3 columns of a row",
    ]),
    ("nothing_polled.yml", 0, [
        '5: warning: train type "TYPEA", range "1-9", switches: 2 locations but nothing to fetch, so none is polled',
        '8: warning: train type "TYPEA", range "1-9", WAPs: items to fetch but no locations, so nothing is polled',
        '11: warning: train type "TYPEA", range "1-9", CCU: nothing to fetch, so the CCU is not polled',
    ]),
    ("same_address.yml", 1, [
        '9: warning: train type "TYPEA", range "1-9": switches "sw2" and switches "sw1" (line 8) are both polled '
        "at A.B.C.11:161",
        '11: error: train type "TYPEA", range "1-9", switches "sw4": address sw4.train:99999: '
        'error parsing port of device config address: parsing "99999": value out of range',
        '13: warning: train type "TYPEA", range "1-9": CCU "main" and switches "sw1" (line 8) are both polled '
        "at A.B.C.11:161",
    ]),
]


class Check(unittest.TestCase):
    def test_findings_of_each_fixture(self):
        for name, status, findings in CHECKS:
            with self.subTest(fixture=name):
                path = fleet(name)
                result = run("check", path)
                self.assertEqual(result.stdout.splitlines(), [f"{path}:{f}" for f in findings])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr, "")

    def test_files_the_loader_refuses_exit_2_with_its_text(self):
        cases = [
            ("undecodable.yml", "line 4: "),
            ("wrong_kind.yml", 'line 5: cars must be an integer: parsing "four": invalid syntax'),
            ("missing.yml", "open "),
        ]
        for name, text in cases:
            with self.subTest(fixture=name):
                result = run("check", fleet(name))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith(f"{fleet(name)}: {text}"), result.stderr)

    def test_bad_usage_exits_2_and_help_0(self):
        for args in [(), ("check",), ("check", "a", "b"), ("show", fleet("clean.yml"), "TYPEA"), ("lint", "x")]:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: railwarden-fleet", result.stderr)
        result = run("-h")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: railwarden-fleet check FILE", result.stdout)


class Show(unittest.TestCase):
    def show(self, *args):
        result = run("show", fleet("clean.yml"), *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_unit_as_the_service_would_poll_it(self):
        text = self.show("TYPEA", "0150")
        self.assertEqual(text, self.show("TYPEA", "0150"), "the same input gives the same text")
        self.assertEqual(yaml.safe_load(text), {
            "unit": {"train_type": "TYPEA", "rsu_number": "0150", "sub_train_type": "TYPEA"},
            "range": "100-199",
            "subtype": "a1",
            "cars": 4,
            "host_address": "A.B.C.D",
            "devices": {
                "switches": {
                    "snmp_version": 2,
                    "polled_as": "SNMPv2c",
                    "locations": {"front": "A.B.C.11:161", "rear": "rear.train:1161"},
                    "snmp_items": {"sysName": ".1.3.6.1.2.1.1.5.0"},
                    "walk_items": {"ifTable": {
                        "oid": ".1.3.6.1.2.1.2.2", "index_start": 1, "total_fields": 22,
                        "fields": [{"name": "ifDescr", "stride": 1},
                                   {"name": "ifPhysAddress", "stride": 5, "format": "hex"}]}},
                },
                "CCU": {
                    "snmp_version": 3,
                    "polled_as": "SNMPv3",
                    "locations": {"main": "A.B.C.1:161"},
                    "snmp_items": {"sysUpTime": ".1.3.6.1.2.1.1.3.0"},
                    "preferred_types": {"sysUpTime": "float"},
                },
            },
        })
        self.assertIn("host_address: A.B.C.D  # placeholder", text)

    def test_subtype_and_a_single_number_range(self):
        shown = yaml.safe_load(self.show("TYPEA", "200", "a2-kvl"))
        self.assertEqual(shown["unit"]["sub_train_type"], "a2-kvl")
        self.assertEqual(shown["range"], "200")
        self.assertEqual(shown["devices"]["WAPs"]["locations"], {"car1": "A.B.C.21:161"})

    def test_unit_without_settings_exits_1_with_the_service_text(self):
        cases = [
            (("TYPEA", "500"), "train type range settings not found"),
            (("TYPEX", "1"), "train type settings not found"),
            (("TYPEA", "15a"), "invalid rsu number '15a': parsing \"15a\": invalid syntax"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                result = run("show", fleet("clean.yml"), *args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"cannot load train rsu range settings: {text}\n")


if __name__ == "__main__":
    unittest.main()
