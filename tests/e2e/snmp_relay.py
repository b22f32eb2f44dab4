"""A UDP relay between the service and a real snmpd that can change what passes: it rewrites
values inside the agent's answers (re-encrypting and re-signing SNMPv3 answers with the demo
user's keys, as the agent would), can send a forged, unauthenticated report ahead of every
genuine answer, as anyone who sees the traffic could, and can play a poor link that loses a share
of the datagrams each way and sends a share of the answers twice or late (seeded, so a run repeats
as long as the datagrams come in the same order). It can also keep a log of the poll cycles it
saw pass (PollCycles). Loopback only; stops with stop()."""
import hashlib
import heapq
import hmac
import random
import select
import socket
import threading
import time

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


def cfb(m, user):
    """The AES cipher of an authPriv message of the demo user (RFC 3826)."""
    _, priv_key = user.keys(m["engine"])
    iv = m["boots"].to_bytes(4, "big") + m["time"].to_bytes(4, "big") + m["priv"]
    return AES.new(priv_key, AES.MODE_CFB, iv=iv, segment_size=128)


def scoped_pdu(m, user):
    """The scoped PDU's content of a parsed SNMPv3 message, decrypted if need be."""
    if not m["flags"] & 0x02:
        return m["data"][1]
    _, scoped, _ = read_tlv(cfb(m, user).decrypt(m["data"][1]), 0)
    return scoped


def rewrite_v3(datagram, values, user):
    """The agent's authPriv answer with values replaced, encrypted and signed again."""
    m = parse_v3(datagram)
    if not m["flags"] & 0x02 or not m["engine"]:
        return datagram  # discovery and reports pass unchanged
    auth_key, _ = user.keys(m["engine"])
    engine, context, pdu = elements(scoped_pdu(m, user))
    pdu = rewrite_pdu(tlv(*pdu), values)
    scoped = tlv(0x30, tlv(*engine) + tlv(*context) + pdu)
    cipher = tlv(0x04, cfb(m, user).encrypt(scoped))
    args = (m["msg_id"], m["flags"], m["engine"], m["boots"], m["time"], m["user"])
    unsigned = v3_message(*args, bytes(12), m["priv"], cipher)
    mac = hmac.new(auth_key, unsigned, hashlib.sha1).digest()[:12]
    return v3_message(*args, mac, m["priv"], cipher)


def rewrite_v2c(datagram, values):
    _, body, _ = read_tlv(datagram, 0)
    version, community, pdu = elements(body)
    return tlv(0x30, tlv(*version) + tlv(*community) + rewrite_pdu(tlv(*pdu), values))


GET, GET_NEXT, RESPONSE, GET_BULK, REPORT = 0xA0, 0xA1, 0xA2, 0xA5, 0xA8
END_OF_WALK = (0x80, 0x81, 0x82)  # noSuchObject, noSuchInstance, endOfMibView


def pdu_of(datagram, user):
    """(PDU tag, request ID, [(name, value tag)]) of an SNMPv2c or SNMPv3 message (an SNMPv3 one
    read with the demo user's keys); None for discovery and for what cannot be read."""
    try:
        _, body, _ = read_tlv(datagram, 0)
        parts = elements(body)
        if parts[0][1] == b"\x01":
            pdu = parts[2]
        else:
            m = parse_v3(datagram)
            if not m["engine"]:
                return None
            pdu = elements(scoped_pdu(m, user))[2]
        fields = elements(pdu[1])
        bindings = []
        for _, binding in elements(fields[3][1]):
            (_, name), (vtag, _) = elements(binding)
            bindings.append((oid_text(name), vtag))
        return pdu[0], int.from_bytes(fields[0][1], "big", signed=True), bindings
    except (IndexError, ValueError):
        return None


class PollCycles:
    """The poll cycles of one device as the relay passed them. A cycle starts with the getter's Get
    under a request ID not seen before (the attempts of a request keep its ID). It is
    - fresh when every request of it got a response through and its walk of `walk_root` reached the
      table's end;
    - lost when the agent's answers to some request never reached the relay for the service, on any
      attempt: the link lost them all (answers the link holds back count as not lost, whenever they
      go out);
    - late otherwise: an answer got through, or was on its way, but the service had given up on it,
      as on a machine too busy to run the agent, the relay and the service in time, or when the link
      held it back past the last attempt's time-out (the stopping request shows all its attempts:
      "last_attempts").
    (A getter that gave up on a late response is not seen: its cycle counts as fresh.) Answers are
    matched to their request by its ID, however many cycles later they come."""

    def __init__(self, walk_root=None):
        self.walk_root = walk_root
        # each: {"requests": {request ID: [PDU tag, response through, attempts, answered by the agent]},
        #        "walk_done": bool}
        self.cycles = []
        self.by_id = {}  # request ID: its cycle
        self.lock = threading.Lock()

    def request(self, tag, request_id):
        with self.lock:
            cycle = self.by_id.get(request_id)
            if cycle is not None:
                cycle["requests"][request_id][2] += 1  # another attempt
                return
            if tag == GET:
                self.cycles.append({"requests": {}, "walk_done": self.walk_root is None})
            if self.cycles:
                self.cycles[-1]["requests"][request_id] = [tag, False, 1, False]
                self.by_id[request_id] = self.cycles[-1]

    def answered(self, request_id):
        """The agent's answer to the request reached the relay and was not lost on the link."""
        with self.lock:
            cycle = self.by_id.get(request_id)
            if cycle is not None:
                cycle["requests"][request_id][3] = True

    def response(self, request_id, bindings):
        with self.lock:
            cycle = self.by_id.get(request_id)
            if cycle is None:
                return
            request = cycle["requests"][request_id]
            request[1] = request[3] = True
            if request[0] in (GET_NEXT, GET_BULK) and any(
                    tag in END_OF_WALK or not name.startswith(self.walk_root + ".") for name, tag in bindings):
                cycle["walk_done"] = True

    def completed(self):
        """The cycles that have ended: all but the last, which may still run."""
        with self.lock:
            return [{"answered": all(r[1] for r in c["requests"].values()), "walk_done": c["walk_done"],
                     "reached": all(r[3] for r in c["requests"].values()),
                     "requests": len(c["requests"]),
                     "last_attempts": list(c["requests"].values())[-1][2] if c["requests"] else 0,
                     "unanswered": [("0x%02x" % tag, attempts) for tag, answered, attempts, _ in c["requests"].values()
                                    if not answered]}
                    for c in self.cycles[:-1]]

    def tally(self):
        """{"fresh": n, "lost": n, "late": n, "cycles": n} over the completed cycles."""
        done = self.completed()
        fresh = sum(1 for c in done if c["answered"] and c["walk_done"])
        lost = sum(1 for c in done if not c["reached"])
        return {"fresh": fresh, "lost": lost, "late": len(done) - fresh - lost, "cycles": len(done)}


class Link:
    """A poor link: it loses `lost` of the datagrams each way, and sends `doubled` of the answers
    twice (the copy late) and `late` of them late, by up to `max_late` seconds; every answer takes
    `delay` seconds more (a slow agent or a long way)."""

    def __init__(self, lost=0.0, doubled=0.0, late=0.0, max_late=0.0, seed=1, delay=0.0):
        self.lost, self.doubled, self.late, self.max_late = lost, doubled, late, max_late
        self.delay = delay
        self.to_agent = random.Random(seed)
        self.to_service = random.Random(seed * 7919 + 1)
        self.counts = {"requests": 0, "answers": 0, "lost": 0, "doubled": 0, "late": 0}

    def request_passes(self):
        self.counts["requests"] += 1
        lost = self.to_agent.random() < self.lost
        self.counts["lost"] += lost
        return not lost

    def answer_delays(self):
        """The delays (seconds) of the copies of one answer that go through: none when it is lost."""
        self.counts["answers"] += 1
        lost, late, doubled = (self.to_service.random() < share for share in (self.lost, self.late, self.doubled))
        delay = self.to_service.uniform(0, self.max_late)
        if lost:
            self.counts["lost"] += 1
            return []
        self.counts["late"] += late
        self.counts["doubled"] += doubled
        copies = [delay if late else 0.0] + ([self.to_service.uniform(0, self.max_late)] if doubled else [])
        return [self.delay + d for d in copies]


USM_COUNTERS = {"notInTimeWindows": ".1.3.6.1.6.3.15.1.1.2.0", "unknownEngineIDs": ".1.3.6.1.6.3.15.1.1.4.0",
                "wrongDigests": ".1.3.6.1.6.3.15.1.1.5.0"}


def forged_report(request, counter):
    """An unauthenticated report for the request's message ID, claiming other boots and time."""
    m = parse_v3(request)
    binding = tlv(0x30, oid(USM_COUNTERS[counter]) + tlv(0x41, b"\x01"))
    report = tlv(0xA8, integer(0) + integer(0) + integer(0) + tlv(0x30, binding))
    scoped = tlv(0x30, tlv(0x04, m["engine"]) + tlv(0x04, b"") + report)
    return v3_message(m["msg_id"], 0, m["engine"], m["boots"] + 7, 99999, V3_USER.encode(), b"", b"", scoped)


class Relay:
    """Relays between the service and snmpd on 127.0.0.1. values: OID -> replacement value element
    in every answer; forge: a report kind sent ahead of each authenticated request's answer; link:
    a Link the datagrams pass; cycles: a PollCycles that logs what passes."""

    def __init__(self, agent_port, version, values=None, forge=None, link=None, cycles=None):
        self.values = values or {}
        self.version = version
        self.forge = forge
        self.link = link
        self.cycles = cycles
        self.user = DemoUser()
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", 0))
        self.port = self.front.getsockname()[1]
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.connect(("127.0.0.1", agent_port))
        self.forged = 0
        self.client = None
        self._due = []  # (time, order, answer) still to send, soonest first
        self._order = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _answer(self, datagram):
        if self.version == 3:
            return rewrite_v3(datagram, self.values, self.user)
        return rewrite_v2c(datagram, self.values)

    def _from_service(self, data, peer):
        self.client = peer
        if self.forge and parse_v3(data)["flags"] & 0x01:
            self.front.sendto(forged_report(data, self.forge), peer)
            self.forged += 1
        if self.cycles:
            pdu = pdu_of(data, self.user)
            if pdu:
                self.cycles.request(pdu[0], pdu[1])
        if self.link is None or self.link.request_passes():
            self.back.send(data)

    def _from_agent(self, data):
        answer = self._answer(data) if self.values else data
        now = time.monotonic()
        delays = [0.0] if self.link is None else self.link.answer_delays()
        if delays and self.cycles:
            pdu = pdu_of(answer, self.user)
            if pdu and pdu[0] == RESPONSE:
                self.cycles.answered(pdu[1])
        for delay in delays:
            heapq.heappush(self._due, (now + delay, self._order, answer))
            self._order += 1

    def _deliver_due(self):
        while self._due and self._due[0][0] <= time.monotonic():
            _, _, answer = heapq.heappop(self._due)
            if not self.client:
                continue
            self.front.sendto(answer, self.client)
            if self.cycles:
                pdu = pdu_of(answer, self.user)
                if pdu and pdu[0] == RESPONSE:
                    self.cycles.response(pdu[1], pdu[2])

    def _run(self):
        while not self._stop.is_set():
            wait = 0.1 if not self._due else max(0.0, min(0.1, self._due[0][0] - time.monotonic()))
            ready, _, _ = select.select([self.front, self.back], [], [], wait)
            for sock in ready:
                try:
                    data, peer = sock.recvfrom(65535)
                except OSError:
                    continue
                if sock is self.front:
                    self._from_service(data, peer)
                else:
                    self._from_agent(data)
            self._deliver_due()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.front.close()
        self.back.close()
