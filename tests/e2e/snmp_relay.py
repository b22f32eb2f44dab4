"""A UDP relay between the service and a real snmpd that can change what passes: it rewrites
values inside the agent's answers (re-encrypting and re-signing SNMPv3 answers with the demo
user's keys, as the agent would) and can send a forged, unauthenticated report ahead of every
genuine answer, as anyone who sees the traffic could. Loopback only; stops with stop()."""
import hashlib
import hmac
import select
import socket
import threading

from Cryptodome.Cipher import AES

from snmp_peers import AUTH_PASS, PRIV_PASS, V3_USER

# --- the few BER shapes SNMP needs ---


def read_tlv(data, pos):
    """(tag, content, end) of the element at pos; definite lengths only."""
    tag, first = data[pos], data[pos + 1]
    pos += 2
    if first < 0x80:
        length = first
    else:
        n = first & 0x7F
        length = int.from_bytes(data[pos:pos + n], "big")
        pos += n
    return tag, data[pos:pos + length], pos + length


def elements(data):
    out, pos = [], 0
    while pos < len(data):
        tag, content, pos = read_tlv(data, pos)
        out.append((tag, content))
    return out


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def oid(dotted):
    arcs = [int(a) for a in dotted.strip(".").split(".")]
    out = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(chunk)
    return tlv(0x06, bytes(out))


def oid_text(content):
    arcs, value = [], 0
    for b in content:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(value)
            value = 0
    first = arcs[0]
    top = min(first // 40, 2)
    return "." + ".".join(str(a) for a in [top, first - top * 40] + arcs[1:])


def rewrite_pdu(pdu, values):
    """The PDU element with the value elements of bindings named in values replaced."""
    tag, content, _ = read_tlv(pdu, 0)
    parts = elements(content)
    bindings = b""
    for _, binding in elements(parts[3][1]):
        (ntag, name), (vtag, value) = elements(binding)
        element = values.get(oid_text(name), tlv(vtag, value))
        bindings += tlv(0x30, tlv(ntag, name) + element)
    head = b"".join(tlv(t, c) for t, c in parts[:3])
    return tlv(tag, head + tlv(0x30, bindings))


# --- USM for the demo user (SHA-1 authentication, AES-128 privacy), RFC 3414 and RFC 3826 ---


def password_to_key(passphrase):
    data = passphrase.encode()
    stream = (data * (1048576 // len(data) + 1))[:1048576]
    return hashlib.sha1(stream).digest()


def localize(ku, engine):
    return hashlib.sha1(ku + engine + ku).digest()


class DemoUser:
    def __init__(self):
        self.auth_ku = password_to_key(AUTH_PASS)
        self.priv_ku = password_to_key(PRIV_PASS)

    def keys(self, engine):
        return localize(self.auth_ku, engine), localize(self.priv_ku, engine)[:16]


def v3_message(msg_id, flags, engine, boots, time, user, auth, priv, data):
    header = tlv(0x30, integer(msg_id) + integer(65507) + tlv(0x04, bytes([flags])) + integer(3))
    usm = tlv(0x30, tlv(0x04, engine) + integer(boots) + integer(time) + tlv(0x04, user) + tlv(0x04, auth)
              + tlv(0x04, priv))
    return tlv(0x30, integer(3) + header + tlv(0x04, usm) + data)


def parse_v3(datagram):
    _, body, _ = read_tlv(datagram, 0)
    version, header, params, data = elements(body)
    msg_id, _, flags, _ = elements(header[1])
    _, usm, _ = read_tlv(params[1], 0)
    engine, boots, time, user, auth, priv = [c for _, c in elements(usm)]
    return {"msg_id": int.from_bytes(msg_id[1], "big", signed=True), "flags": flags[1][0], "engine": engine,
            "boots": int.from_bytes(boots, "big"), "time": int.from_bytes(time, "big"), "user": user,
            "auth": auth, "priv": priv, "data": data}


def rewrite_v3(datagram, values, user):
    """The agent's authPriv answer with values replaced, encrypted and signed again."""
    m = parse_v3(datagram)
    if not m["flags"] & 0x02 or not m["engine"]:
        return datagram  # discovery and reports pass unchanged
    auth_key, priv_key = user.keys(m["engine"])
    iv = m["boots"].to_bytes(4, "big") + m["time"].to_bytes(4, "big") + m["priv"]
    plain = AES.new(priv_key, AES.MODE_CFB, iv=iv, segment_size=128).decrypt(m["data"][1])
    _, scoped, _ = read_tlv(plain, 0)
    engine, context, pdu = elements(scoped)
    pdu = rewrite_pdu(tlv(*pdu), values)
    scoped = tlv(0x30, tlv(*engine) + tlv(*context) + pdu)
    cipher = tlv(0x04, AES.new(priv_key, AES.MODE_CFB, iv=iv, segment_size=128).encrypt(scoped))
    args = (m["msg_id"], m["flags"], m["engine"], m["boots"], m["time"], m["user"])
    unsigned = v3_message(*args, bytes(12), m["priv"], cipher)
    mac = hmac.new(auth_key, unsigned, hashlib.sha1).digest()[:12]
    return v3_message(*args, mac, m["priv"], cipher)


def rewrite_v2c(datagram, values):
    _, body, _ = read_tlv(datagram, 0)
    version, community, pdu = elements(body)
    return tlv(0x30, tlv(*version) + tlv(*community) + rewrite_pdu(tlv(*pdu), values))


USM_COUNTERS = {"notInTimeWindows": ".1.3.6.1.6.3.15.1.1.2.0", "wrongDigests": ".1.3.6.1.6.3.15.1.1.5.0"}


def forged_report(request, counter):
    """An unauthenticated report for the request's message ID, claiming other boots and time."""
    m = parse_v3(request)
    binding = tlv(0x30, oid(USM_COUNTERS[counter]) + tlv(0x41, b"\x01"))
    report = tlv(0xA8, integer(0) + integer(0) + integer(0) + tlv(0x30, binding))
    scoped = tlv(0x30, tlv(0x04, m["engine"]) + tlv(0x04, b"") + report)
    return v3_message(m["msg_id"], 0, m["engine"], m["boots"] + 7, 99999, V3_USER.encode(), b"", b"", scoped)


class Relay:
    """Relays between the service and snmpd on 127.0.0.1. values: OID -> replacement value element
    in every answer; forge: a report kind sent ahead of each authenticated request's answer."""

    def __init__(self, agent_port, version, values=None, forge=None):
        self.values = values or {}
        self.version = version
        self.forge = forge
        self.user = DemoUser() if version == 3 else None
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", 0))
        self.port = self.front.getsockname()[1]
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.connect(("127.0.0.1", agent_port))
        self.forged = 0
        self.client = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _answer(self, datagram):
        if self.version == 3:
            return rewrite_v3(datagram, self.values, self.user)
        return rewrite_v2c(datagram, self.values)

    def _run(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.front, self.back], [], [], 0.1)
            for sock in ready:
                try:
                    data, peer = sock.recvfrom(65535)
                except OSError:
                    continue
                if sock is self.front:
                    self.client = peer
                    if self.forge and parse_v3(data)["flags"] & 0x01:
                        self.front.sendto(forged_report(data, self.forge), peer)
                        self.forged += 1
                    self.back.send(data)
                elif self.client:
                    self.front.sendto(self._answer(data) if self.values else data, self.client)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.front.close()
        self.back.close()
