"""End to end: what a hostile or broken HTTP client can do to the railwarden executable, on both of
its ports. After every case the process is alive and a fresh GET /livez answers 200.

Run as `http_abuse_e2e.py [TestName]` with RAILWARDEN naming the executable. The functions that
measure (idle_flood, stalled_uploads) are shared with bench/http_limits.py, which prints them.
"""
import os
import random
import resource
import select
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import reserved_port  # noqa: E402
from skips import main, require  # noqa: E402
from snmp_peers import Railwarden, Workdir  # noqa: E402

# One switch on a loopback port where nothing answers: the service runs its polls, and the tests
# need no SNMP peer.
FLEET = """train_types:
  DEMO:
    ranges:
      1000-1999:
        subtype: DEMO-A
        cars: 1
        switches:
          snmp_version: 2
          IP: 0.0.0.1:{port}
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
"""


def start_service(workdir):
    return Railwarden(workdir, FLEET.format(port=reserved_port(socket.SOCK_DGRAM)), interval="1h", timeout="200ms",
                      stdout_level="error")


def wait_started(service, seconds=20):
    """Waits until /livez answers; raises with the service's output when it does not."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            livez_seconds(service.service_port, 1)
            return
        except (OSError, AssertionError):
            if time.monotonic() > deadline or service.proc.poll() is not None:
                raise AssertionError("service did not start:\n" + service.log())
            time.sleep(0.1)


def connect(port, timeout=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(sock, timeout=5, buffered=b""):
    """One answer: (status, headers as lower-case name -> list of values, body, bytes that came
    after it), or None when the connection ends (or nothing comes) before a full answer."""
    sock.settimeout(timeout)
    data = buffered
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.setdefault(name.strip().lower(), []).append(value.strip())
        def more():
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed before the end of the answer")
            return chunk

        if headers.get("transfer-encoding") == ["chunked"]:
            body = b""
            while True:
                while b"\r\n" not in rest:
                    rest += more()
                size_line, _, rest = rest.partition(b"\r\n")
                size = int(size_line, 16)
                while len(rest) < size + 2:
                    rest += more()
                body += rest[:size]
                rest = rest[size + 2:]
                if size == 0:
                    return status, headers, body, rest
        length = int(headers.get("content-length", ["0"])[0])
        while len(rest) < length:
            rest += more()
        return status, headers, rest[:length], rest[length:]
    except (socket.timeout, ConnectionError):
        return None


def read_pipelined(sock, count, timeout=5):
    answers = []
    buffered = b""
    for _ in range(count):
        answer = read_answer(sock, timeout, buffered)
        if answer is None:
            break
        answers.append(answer)
        buffered = answer[3]
    return answers


def closed_by_server(sock, timeout=3):
    """True when the server ends the connection within `timeout` (bytes before the end are read)."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionError:
        return True
    except socket.timeout:
        return False


def livez_seconds(port, timeout=5):
    """Seconds a fresh GET /livez takes; raises unless it answers 200."""
    begin = time.monotonic()
    with connect(port, timeout) as s:
        s.sendall(b"GET /livez HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = read_answer(s, timeout)
    if answer is None or answer[0] != 200:
        raise AssertionError("GET /livez answered %r" % (answer,))
    return time.monotonic() - begin


def process_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def raise_open_files_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def settle(sockets, closed_wanted, seconds=30):
    """Waits until the server has taken in a flood of connections: beyond its limit (256) it
    closes the ones that waited longest, so `closed_wanted` of them end."""
    poller = select.poll()
    for s in sockets:
        poller.register(s, select.POLLIN)
    closed = 0
    deadline = time.monotonic() + seconds
    while closed < closed_wanted and time.monotonic() < deadline:
        for fd, _ in poller.poll(200):
            poller.unregister(fd)
            closed += 1


def idle_flood(service, count):
    """Opens `count` connections to the health port that send nothing; gives (connections opened,
    seconds of a fresh /livez meanwhile, threads of the process meanwhile)."""
    count = min(count, raise_open_files_limit(count + 100) - 100)
    idle = []
    try:
        for _ in range(count):
            try:
                idle.append(connect(service.service_port))
            except OSError:
                break
        settle(idle, len(idle) - 300)
        return len(idle), livez_seconds(service.service_port), process_status(service.proc.pid, "Threads")
    finally:
        for s in idle:
            s.close()


def stalled_uploads(service, count, size=1 << 20):
    """`count` connections that each announce a body of `size` bytes to /metrics and send most of
    it without finishing; gives (resident KiB before, resident KiB after, seconds of a fresh /livez)."""
    raise_open_files_limit(count + 100)
    before = process_status(service.proc.pid, "VmRSS")
    header = ("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % size).encode()
    chunk = b"u" * 65536
    uploads = []
    try:
        for _ in range(count):
            s = connect(service.metrics_port)
            s.setblocking(False)
            try:
                s.send(header)
            except OSError:
                pass
            uploads.append([s, 0])
        # Send up to 90 % of each body, as far as the server takes it, for a few seconds.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            progress = False
            for u in uploads:
                if u[1] >= size * 9 // 10:
                    continue
                try:
                    u[1] += u[0].send(chunk)
                    progress = True
                except (BlockingIOError, OSError):
                    pass
            if not progress:
                time.sleep(0.05)
        after = process_status(service.proc.pid, "VmRSS")
        return before, after, livez_seconds(service.service_port)
    finally:
        for u in uploads:
            u[0].close()


# The cases: (name, request bytes, what may come back). `expect` is a set of acceptable status codes
# (None: no answer at all) and whether the server must close the connection afterwards.
BIG = 70000


def cases(path):
    return [
        ("oversized header field", b"GET %s HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n" % (path, b"a" * BIG), {431}, True),
        ("many header fields", b"GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, b"X-F: v\r\n" * 20000), {431}, True),
        ("oversized request line", b"GET %s?%s HTTP/1.1\r\nHost: x\r\n\r\n" % (path, b"q" * BIG), {414}, True),
        ("Content-Length with Transfer-Encoding",
         b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" % path,
         {400}, True),
        # A body framed by a coding the server does not read would be taken for the next request.
        ("unknown transfer coding",
         b"POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\nGET %s HTTP/1.1\r\nHost: x\r\n\r\n"
         % (path, path), {400}, True),
        ("transfer coding before chunked",
         b"POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" % path, {501}, True),
        ("two different Content-Lengths",
         b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd" % path, {400}, True),
        ("no Host", b"GET %s HTTP/1.1\r\n\r\n" % path, {400}, True),
        ("two Hosts", b"GET %s HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" % path, {400}, True),
        ("body announced too large", b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\nabc" % path,
         {413}, True),
        ("HTTP/0.9", b"GET %s\r\n" % path, {400, None}, True),
        ("HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {400, 505}, True),
        ("TLS hello", bytes.fromhex("160301020001000001fc0303") + os.urandom(64), {400, None}, True),
    ]


class HttpAbuse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require(os.environ.get("RAILWARDEN"), "RAILWARDEN naming the executable")
        cls.workdir = Workdir()
        cls.dir = cls.workdir.__enter__()
        cls.service = start_service(cls.dir)
        wait_started(cls.service)

    @classmethod
    def tearDownClass(cls):
        status = cls.service.stop()
        cls.workdir.__exit__(None, None, None)
        assert status == 0, status

    def setUp(self):
        self.ports = {"health": (self.service.service_port, b"/livez"),
                      "metrics": (self.service.metrics_port, b"/metrics")}

    def tearDown(self):
        # Alive and answering; the cases that promise promptness measure it themselves.
        self.assertIsNone(self.service.proc.poll(), self.service.log())
        livez_seconds(self.service.service_port)

    def exchange(self, port, request, timeout=5):
        with connect(port) as s:
            try:
                s.sendall(request)
            except OSError:
                pass  # the server may answer and close before it has read everything
            answer = read_answer(s, timeout)
            return answer, closed_by_server(s)

    def test_malformed_and_oversized_requests_are_refused_and_closed(self):
        for port_name, (port, path) in self.ports.items():
            for name, request, statuses, must_close in cases(path):
                with self.subTest(port=port_name, case=name):
                    answer, closed = self.exchange(port, request)
                    status = answer[0] if answer else None
                    self.assertIn(status, statuses)
                    if must_close:
                        self.assertTrue(closed)
                    self.assertIsNone(self.service.proc.poll(), self.service.log())

    def test_binary_junk(self):
        rng = random.Random(8)
        for port_name, (port, _) in self.ports.items():
            for size in (1, 16, 300, 5000, 100000):
                with self.subTest(port=port_name, size=size):
                    junk = bytes(rng.randrange(256) for _ in range(size)) + b"\r\n\r\n"
                    answer, closed = self.exchange(port, junk)
                    self.assertIn(answer[0] if answer else None, {400, 414, 431, None})
                    self.assertTrue(closed)

    def test_well_formed_requests_get_the_router_answers(self):
        expected = {
            "health": [(b"GET /livez", 200), (b"FOO /livez", 405), (b"get /livez", 405), (b"HEAD /livez", 405),
                       (b"GET /nothing", 404), (b"GET /livez/", 404)],
            "metrics": [(b"GET /metrics", 200), (b"POST /metrics", 200), (b"FOO /metrics", 405),
                        (b"get /metrics", 405), (b"GET /livez", 404)],
        }
        for port_name, (port, _) in self.ports.items():
            for line, status in expected[port_name]:
                with self.subTest(port=port_name, request=line):
                    answer, _ = self.exchange(port, line + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    self.assertEqual(answer[0] if answer else None, status)
                    if status == 405 and line.startswith(b"HEAD"):
                        self.assertEqual(answer[1].get("allow"), ["GET"])

    def test_many_small_header_fields_within_the_limit_are_served(self):
        for port_name, (port, path) in self.ports.items():
            with self.subTest(port=port_name):
                request = b"GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, b"X-F: v\r\n" * 1000)
                answer, _ = self.exchange(port, request)
                self.assertEqual(answer[0], 200)

    def test_pipelined_requests_are_answered_in_order(self):
        for port_name, (port, path) in self.ports.items():
            with self.subTest(port=port_name), connect(port) as s:
                s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path + b"GET /none HTTP/1.1\r\nHost: x\r\n\r\n" +
                          b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok" % path +
                          b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path)
                answers = read_pipelined(s, 4)
                post = 405 if port_name == "health" else 200
                self.assertEqual([a[0] for a in answers], [200, 404, post, 200])
                self.assertTrue(closed_by_server(s))

    def test_slow_header_and_slow_body_do_not_hold_up_others(self):
        for port_name, (port, path) in self.ports.items():
            with self.subTest(port=port_name), connect(port) as header, connect(port) as body:
                header_bytes = b"GET %s HTTP/1.1\r\nHost: x\r\nX-Slow: abc\r\n\r\n" % path
                body.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n" % path)
                for i in range(6):  # one byte of each every 0.3 s, with probes in between
                    header.sendall(header_bytes[i:i + 1])
                    body.sendall(b"b")
                    self.assertLess(livez_seconds(self.service.service_port), 1.0)
                    time.sleep(0.3)
                header.sendall(header_bytes[6:])
                self.assertEqual(read_answer(header)[0], 200)
                self.assertEqual(read_answer(body)[0], 405 if port_name == "health" else 200)

    def test_a_body_announced_larger_than_sent_waits_without_harm(self):
        for port_name, (port, path) in self.ports.items():
            with self.subTest(port=port_name), connect(port) as s:
                s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nonly-this" % path)
                self.assertIsNone(read_answer(s, 1))
                self.assertLess(livez_seconds(self.service.service_port), 1.0)

    def test_thousands_of_idle_connections(self):
        opened, seconds, threads = idle_flood(self.service, 3000)
        print(f"\n{opened} idle connections: fresh /livez in {seconds * 1000:.1f} ms, {threads} threads",
              file=sys.stderr)
        self.assertGreater(opened, 1000)
        self.assertLess(seconds, 1.0)
        self.assertLess(threads, 40)

    def test_stalled_uploads_cost_little_memory(self):
        before, after, seconds = stalled_uploads(self.service, 200)
        print(f"\n200 stalled 1 MiB uploads: resident {before} KiB -> {after} KiB, fresh /livez in "
              f"{seconds * 1000:.1f} ms", file=sys.stderr)
        self.assertLess(after - before, 40 * 1024)
        self.assertLess(seconds, 1.0)


class ShutDown(unittest.TestCase):
    def setUp(self):
        require(os.environ.get("RAILWARDEN"), "RAILWARDEN naming the executable")

    def test_sigterm_with_a_half_sent_header_exits_at_once(self):
        with Workdir() as workdir:
            service = start_service(workdir)
            try:
                wait_started(service)
                halves = [connect(service.service_port), connect(service.metrics_port)]
                for s in halves:
                    s.sendall(b"GET /livez HTTP/1.1\r\nHost: x\r\nX-Half: ")
                time.sleep(0.2)
                begin = time.monotonic()
                service.proc.send_signal(signal.SIGTERM)
                status = service.proc.wait(timeout=10)
                took = time.monotonic() - begin
                self.assertEqual(status, 0, service.log())
                self.assertLess(took, 2.0)
                for s in halves:
                    s.close()
            finally:
                service.stop()


if __name__ == "__main__":
    main()
