"""A pysnmp command responder on 127.0.0.1 for the interop tests.

Serves SNMPv2c (community "kertum") and SNMPv3 users for every authentication and privacy
protocol, and a handful of objects of every value type under 1.3.6.1.4.1.99999.1. Pass phrases
come from the environment (RW_TEST_AUTH_PASS, RW_TEST_PRIV_PASS), never from argv.

usage: /usr/bin/python3 pysnmp_agent.py PORT
"""
import os
import sys

from pysnmp.carrier.asyncore.dgram import udp
from pysnmp.entity import config, engine
from pysnmp.entity.rfc3413 import cmdrsp, context
from pysnmp.proto.api import v2c

AUTH = {
    "md5": config.usmHMACMD5AuthProtocol,
    "sha": config.usmHMACSHAAuthProtocol,
    "sha224": config.usmHMAC128SHA224AuthProtocol,
    "sha256": config.usmHMAC192SHA256AuthProtocol,
    "sha384": config.usmHMAC256SHA384AuthProtocol,
    "sha512": config.usmHMAC384SHA512AuthProtocol,
}
PRIV = {
    "des": config.usmDESPrivProtocol,
    "aes": config.usmAesCfb128Protocol,
    "aes192": config.usmAesBlumenthalCfb192Protocol,
    "aes256": config.usmAesBlumenthalCfb256Protocol,
    "aes192c": config.usmAesCfb192Protocol,
    "aes256c": config.usmAesCfb256Protocol,
}

BASE = (1, 3, 6, 1, 4, 1, 99999, 1)
VALUES = [
    v2c.Integer32(-5),
    v2c.OctetString(b"ab\xff\xfecd"),
    v2c.ObjectIdentifier("1.3.6.1.4.1.99999"),
    v2c.IpAddress("10.1.2.3"),
    v2c.Counter32(4294967295),
    v2c.Gauge32(1000000000),
    v2c.TimeTicks(123456),
    v2c.Counter64(18446744073709551615),
    v2c.Unsigned32(7),
    v2c.Opaque(bytes.fromhex("9f78043fc00000")),  # float 1.5
    v2c.Opaque(bytes.fromhex("9f7908400c000000000000")),  # double 3.5
    v2c.Opaque(bytes.fromhex("0102")),
]


def main():
    port = int(sys.argv[1])
    auth_pass = os.environ["RW_TEST_AUTH_PASS"]
    priv_pass = os.environ["RW_TEST_PRIV_PASS"]
    snmp_engine = engine.SnmpEngine()
    config.addTransport(snmp_engine, udp.domainName, udp.UdpTransport().openServerMode(("127.0.0.1", port)))
    config.addV1System(snmp_engine, "area", "kertum")
    config.addVacmUser(snmp_engine, 2, "area", "noAuthNoPriv", (1, 3, 6))
    config.addV3User(snmp_engine, "noauth")
    config.addVacmUser(snmp_engine, 3, "noauth", "noAuthNoPriv", (1, 3, 6))
    for a, auth in AUTH.items():
        name = "%s_nopriv" % a
        config.addV3User(snmp_engine, name, auth, auth_pass)
        config.addVacmUser(snmp_engine, 3, name, "authNoPriv", (1, 3, 6))
        for p, priv in PRIV.items():
            name = "%s_%s" % (a, p)
            config.addV3User(snmp_engine, name, auth, auth_pass, priv, priv_pass)
            config.addVacmUser(snmp_engine, 3, name, "authPriv", (1, 3, 6))

    snmp_context = context.SnmpContext(snmp_engine)
    builder = snmp_context.getMibInstrum().getMibBuilder()
    MibScalar, MibScalarInstance = builder.importSymbols("SNMPv2-SMI", "MibScalar", "MibScalarInstance")
    symbols = {}
    for i, value in enumerate(VALUES, start=1):
        oid = BASE + (i,)
        symbols["rwScalar%d" % i] = MibScalar(oid, value.clone())
        symbols["rwInstance%d" % i] = MibScalarInstance(oid, (0,), value)
    builder.exportSymbols("__RAILWARDEN_TEST_MIB", **symbols)

    cmdrsp.GetCommandResponder(snmp_engine, snmp_context)
    cmdrsp.NextCommandResponder(snmp_engine, snmp_context)
    cmdrsp.BulkCommandResponder(snmp_engine, snmp_context)
    snmp_engine.transportDispatcher.jobStarted(1)
    print("ready", flush=True)
    snmp_engine.transportDispatcher.runDispatcher()


if __name__ == "__main__":
    main()
