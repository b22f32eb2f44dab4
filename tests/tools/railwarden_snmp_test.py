"""railwarden-snmp through its command line against a real snmpd, through a relay that rewrites two
values of the answers into ones that cannot be decoded: an INTEGER of 100 octets and an opaque
float whose inner length claims 4 GB. RAILWARDEN_SNMP names the executable."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from skips import main  # noqa: E402
from snmp_peers import AUTH_PASS, PRIV_PASS, V3_USER, SnmpdCase  # noqa
from snmp_relay import Relay, tlv  # noqa

TOOL = os.environ["RAILWARDEN_SNMP"]
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
SYS_LOCATION = ".1.3.6.1.2.1.1.6.0"
BAD = {SYS_LOCATION: tlv(0x02, b"\x01" * 100), SYS_CONTACT: tlv(0x44, bytes.fromhex("9f7884ffffffff"))}
WHY = {
    SYS_LOCATION: "railwarden-snmp: cannot decode .1.3.6.1.2.1.1.6.0 (Integer of 100 octets): "
                  "malformed BER: integer longer than 64 bits",
    SYS_CONTACT: "railwarden-snmp: cannot decode .1.3.6.1.2.1.1.4.0 (Opaque of 7 octets): "
                 "malformed opaque float or double",
}
VERSION_ARGS = {2: [], 3: ["-v", "3", "-u", V3_USER, "-l", "authPriv", "-a", "SHA", "-x", "AES"]}


def run(port, version, *args):
    env = dict(os.environ, RAILWARDEN_SNMP_AUTH_PASS=AUTH_PASS, RAILWARDEN_SNMP_PRIV_PASS=PRIV_PASS)
    return subprocess.run([TOOL, *VERSION_ARGS[version], "-t", "5s", *args[:1], f"127.0.0.1:{port}", *args[1:]],
                          capture_output=True, text=True, timeout=60, env=env)


def oids(stdout):
    return [line.split("\t")[0] for line in stdout.splitlines()]


class UndecodableValues(SnmpdCase):
    def test_printed_without_them_named_on_stderr_and_exit_1(self):
        for version in (2, 3):
            relay = Relay(self.snmpd.port, version, values=BAD)
            self.addCleanup(relay.stop)
            clean = run(self.snmpd.port, version, "walk", ".1.3.6.1.2.1.1")
            self.assertEqual((clean.returncode, clean.stderr), (0, ""), version)
            for command in (["get", SYS_NAME, SYS_LOCATION, SYS_CONTACT], ["walk", ".1.3.6.1.2.1.1"]):
                with self.subTest(version=version, command=command[0]):
                    r = run(relay.port, version, *command)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.splitlines(), [WHY[SYS_CONTACT], WHY[SYS_LOCATION]]
                                     if command[0] == "walk" else [WHY[SYS_LOCATION], WHY[SYS_CONTACT]])
                    expected = [SYS_NAME] if command[0] == "get" else [o for o in oids(clean.stdout) if o not in BAD]
                    self.assertEqual(oids(r.stdout), expected)
                    self.assertIn(f"{SYS_NAME}\tOctetString\trailwarden-demo\n", r.stdout)
                    self.assertNotIn(AUTH_PASS, r.stdout + r.stderr)


class Addresses(unittest.TestCase):
    """HOST[:PORT] is read as the service reads a device's address: a bad one is a usage error (2)
    that names it and why, before anything is sent."""

    def test_bad_addresses_are_usage_errors(self):
        usage = "(HOST[:PORT], HOST a name or an IPv4 address): error parsing port of device config address: "
        for address, why in (("[::1]:1161", 'parsing ":1]:1161": invalid syntax'),
                             ("::1", 'parsing ":1": invalid syntax'),
                             ("127.0.0.1:65536", 'parsing "65536": value out of range'),
                             ("127.0.0.1:x", 'parsing "x": invalid syntax'),
                             ("127.0.0.1:", 'parsing "": invalid syntax')):
            with self.subTest(address=address):
                r = subprocess.run([TOOL, "-t", "1s", "get", address, SYS_NAME], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr.splitlines()[0], f"railwarden-snmp: invalid address {address} {usage}{why}")
                self.assertIn("usage: railwarden-snmp", r.stderr)


if __name__ == "__main__":
    main()
