"""End to end: the unit's own computer misbehaves under the railwarden executable. Its log disk
fills up, it runs out of descriptors or of address space, and signals arrive that nobody meant for
it. Each time the process lives on, its log files stay one JSON object a line, its ports answer
again once the fault is gone, and SIGTERM still ends it within 2 s.

Run as `host_faults_e2e.py HostFaults.test_NAME` with RAILWARDEN naming the executable. The full-disk
case mounts a tmpfs and so needs root: without it, it is skipped (with CI=true, failed). The
address-space and descriptor cases are the plain build's alone (CMake registers them only without
RW_SANITIZE): the sanitizer runtimes reserve far more address space than any limit a test could set,
and need descriptors of their own (UBSan reads an object's type through a pipe).
"""
import collections
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from http_abuse_e2e import connect, process_status, read_answer  # noqa: E402
from polling_e2e import device_yaml, fleet_yaml  # noqa: E402
from skips import main, missing, require  # noqa: E402
from snmp_peers import SnmpdCase  # noqa: E402

# How long SIGTERM may take to end the process, in every state below.
STOP_SECONDS = 2.0
# How long the ports may take to answer again once the fault is gone: no promise but that they do.
PATIENCE = 30

CONFIG = """logging:
  stdout_level: {stdout_level}
  log_files:
    - filename: {log_file}
      level_filter: {file_level}
service:
  port: {{service_port}}
  fleet_file: {{fleet}}
  snmp:
    interval: {interval}
    timeout: 1s
    user: {{user}}
    security_level: authPriv
    auth_protocol: SHA
    priv_protocol: AES
metrics:
  prometheus:
    port: {{metrics_port}}
    enabled: true
"""


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def json_lines(path):
    """The lines of a log file that are not one JSON object each (expected: none), and the count of all."""
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    bad = [] if data.endswith(b"\n") or not data else [b"(no line feed at the end) " + lines[-1][-200:]]
    lines = lines[:-1]
    for line in lines:
        try:
            entry = json.loads(line)
            if not isinstance(entry, dict) or "message" not in entry or "level" not in entry:
                bad.append(line[:300])
        except ValueError:
            bad.append(line[:300])
    return bad, len(lines)


def status_of(port, path, timeout=5, gzip=False):
    """The status of a GET on a fresh connection; None when the connection ends without an answer."""
    try:
        with connect(port, timeout) as s:
            extra = b"Accept-Encoding: gzip\r\n" if gzip else b""
            s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, extra))
            answer = read_answer(s, timeout)
            return answer[0] if answer else None
    except OSError:
        return None


def answers_again(port, path, seconds, seen=None):
    """Waits until a GET answers 200; gives the seconds it took, None when it never did. `seen`, a
    Counter, counts the answers on the way (None: no answer within a second)."""
    begin = time.monotonic()
    while time.monotonic() - begin < seconds:
        status = status_of(port, path, timeout=1)
        if seen is not None:
            seen[status] += 1
        if status == 200:
            return time.monotonic() - begin
        time.sleep(0.1)
    return None


def threads_of(pid):
    """What each thread of a process is doing, for the message of a test that found it stuck: name,
    state and kernel wait channel from /proc, and where gdb is installed its stack."""
    lines = []
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                wchan = f.read().strip()
        except OSError:
            continue
        lines.append(f"  {tid} {name} {state} {wchan}")
    if shutil.which("gdb"):
        run = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 12"],
                             capture_output=True, text=True, timeout=60)
        lines += [line for line in run.stdout.splitlines() if line.startswith(("#", "Thread"))]
    return "\n".join(lines)


class Tmpfs:
    """A tmpfs of `size` mounted at `path` (root only)."""

    def __init__(self, path, size):
        os.makedirs(path)
        self.path = path
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", path],
                           capture_output=True, text=True)
        if r.returncode != 0:
            missing("a tmpfs to fill (mount failed: %s)" % r.stderr.strip())

    def fill(self):
        """Takes every byte left; gives the filler's path."""
        filler = os.path.join(self.path, "filler")
        with open(filler, "wb", buffering=0) as f:
            block = b"\0" * 4096
            try:
                while True:
                    f.write(block)
            except OSError:
                pass
        return filler

    def unmount(self):
        subprocess.run(["umount", "-l", self.path], capture_output=True)


class HostFaults(SnmpdCase):
    def setUp(self):
        require(os.environ.get("RAILWARDEN"), "RAILWARDEN naming the executable")
        super().setUp()

    def start_unit(self, devices=4, interval="1s", stdout_level="info", file_level="info", log_dir=None):
        port = self.snmpd.port
        locations = {f"sw{i:02}": f"0.0.0.1:{port}" for i in range(devices)}
        fleet = fleet_yaml(switches=device_yaml(2, port, locations=locations))
        self.log_file = os.path.join(log_dir or os.path.join(self.dir, "logs"), "railwarden.log")
        config = CONFIG.format(stdout_level=stdout_level, log_file=self.log_file, file_level=file_level,
                               interval=interval)
        service = self.start(fleet, config_yaml=config, stdout_level=stdout_level)
        service.wait_for(lambda t: all(f"switches_{name}_connected{{" in t for name in locations))
        return service

    def stop_within(self, service, seconds=STOP_SECONDS):
        """SIGTERM; the process must end by itself with status 0 within `seconds`."""
        begin = time.monotonic()
        service.proc.send_signal(signal.SIGTERM)
        try:
            status = service.proc.wait(timeout=seconds + 8)
        except subprocess.TimeoutExpired:
            threads = threads_of(service.proc.pid)
            service.proc.kill()
            service.proc.wait()
            self.fail("SIGTERM did not end the process:\n" + service.log()[-3000:] + "\nthreads:\n" + threads)
        took = time.monotonic() - begin
        self.assertEqual(status, 0, service.log()[-3000:])
        self.assertLess(took, seconds, service.log()[-3000:])

    def test_full_disk_keeps_every_log_line_whole(self):
        require(os.geteuid() == 0, "root, to mount a tmpfs")
        disk = Tmpfs(os.path.join(self.dir, "logs"), "256k")
        self.addCleanup(disk.unmount)
        # Debug level and 20 devices: hundreds of lines a second, so the disk fills at once and
        # many lines are cut off by it.
        service = self.start_unit(devices=20, stdout_level="error", file_level="debug", log_dir=disk.path)
        self.addCleanup(service.stop)
        filler = disk.fill()
        time.sleep(2)
        full = os.path.getsize(self.log_file)
        os.remove(filler)
        deadline = time.monotonic() + PATIENCE
        while os.path.getsize(self.log_file) < full + 16384 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreater(os.path.getsize(self.log_file), full + 16384, "no lines after the space came back")
        self.stop_within(service)
        bad, count = json_lines(self.log_file)
        self.assertEqual(bad, [], f"{len(bad)} of {count} lines are not whole JSON objects")

    def test_sigterm_ends_the_process_when_descriptors_run_out(self):
        service = self.start_unit(stdout_level="error")
        pid = service.proc.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        # Exactly what it holds: every accept fails with EMFILE, the listener backs off.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_descriptors(pid), hard))
        waiting = [connect(service.service_port), connect(service.metrics_port)]

        def accept_errors():
            return [l for l in service.log().splitlines() if "Accept error" in l]
        deadline = time.monotonic() + PATIENCE
        while len(accept_errors()) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        # The first failure of each port, then one line per 61 identical ones (the C++ listener test
        # counts them against failures it has seen happen).
        self.assertEqual(len(accept_errors()), 2, service.log()[-3000:])

        # More room: the waiting clients and fresh ones are served again.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        self.assertIsNotNone(answers_again(service.service_port, b"/livez", PATIENCE), service.log()[-3000:])
        for s in waiting:
            s.close()

        # Out of descriptors again, with the listener backing off: SIGTERM still ends it.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_descriptors(pid), hard))
        waiting = [connect(service.service_port), connect(service.metrics_port)]
        time.sleep(1.5)
        self.stop_within(service)
        for s in waiting:
            s.close()

    def test_short_of_memory_under_slow_gzip_scrapers(self):
        service = self.start_unit(devices=20, stdout_level="warning")
        pid = service.proc.pid
        # The normal peak: polling, and a few whole gzip scrapes on both ports.
        for _ in range(3):
            self.assertEqual(status_of(service.metrics_port, b"/metrics", gzip=True), 200)
            self.assertEqual(status_of(service.service_port, b"/livez"), 200)
        peak = process_status(pid, "VmPeak") * 1024
        resource.prlimit(pid, resource.RLIMIT_AS, (peak + 10 * 1024 * 1024, resource.RLIM_INFINITY))

        statuses = []  # (what, status) of well-formed requests during the load
        stop = threading.Event()

        def probe():
            while not stop.is_set():
                statuses.append(("livez", status_of(service.service_port, b"/livez", timeout=3)))
                statuses.append(("metrics", status_of(service.metrics_port, b"/metrics", timeout=3, gzip=True)))
                time.sleep(0.1)

        scrapers = []
        for _ in range(200):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                s.connect(("127.0.0.1", service.metrics_port))
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n")
            except OSError:
                pass
            scrapers.append(s)
        prober = threading.Thread(target=probe)
        prober.start()
        # Slow readers: a few hundred bytes from each now and then, for 8 s.
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            for s in scrapers:
                s.setblocking(False)
                try:
                    s.recv(256)
                except OSError:
                    pass
            time.sleep(0.5)
        for s in scrapers:
            s.close()
        stop.set()
        prober.join()

        self.assertIsNone(service.proc.poll(), service.log()[-3000:])
        self.assertRegex(service.log(), "out of resources|cannot start a handler thread|bad_alloc",
                         "the load did not run the process short of memory")
        # Memory back (the limit lifted: what the scrapers held may stay with the allocator, and the
        # pollers keep asking for theirs): both ports answer as before.
        resource.prlimit(pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        for port, path in ((service.service_port, b"/livez"), (service.metrics_port, b"/metrics")):
            seen = collections.Counter()
            self.assertIsNotNone(answers_again(port, path, PATIENCE, seen),
                                 f"{path} does not answer: {dict(seen)}, {process_status(pid, 'Threads')} threads, "
                                 f"{len(os.listdir('/proc/%d/fd' % pid))} descriptors:\n" + service.log()[-3000:]
                                 + "\nthreads:\n" + threads_of(pid))
        refused = [(what, status) for what, status in statuses if status not in (200, 503, None)]
        self.assertEqual(refused, [], service.log()[-3000:])
        self.assertNotIn("terminate called", service.log())

        # Still short of memory: SIGTERM ends it.
        resource.prlimit(pid, resource.RLIMIT_AS, (process_status(pid, "VmSize") * 1024, resource.RLIM_INFINITY))
        self.stop_within(service)

    def reopened_lines(self, path):
        """The "log files reopened" lines of a log file, waited for (one at least) up to PATIENCE."""
        deadline = time.monotonic() + PATIENCE
        while True:
            lines = []
            if os.path.exists(path):
                with open(path) as f:
                    lines = [json.loads(l) for l in f if "log files reopened" in l]
            if lines or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    def test_sighup_reopens_a_deleted_or_renamed_log_file(self):
        service = self.start_unit()
        with open(self.log_file) as f:
            self.assertIn("Started railwarden(", f.read())
        # Deleted: the path comes back, with the line that says why.
        os.remove(self.log_file)
        service.proc.send_signal(signal.SIGHUP)
        reopened = self.reopened_lines(self.log_file)
        self.assertEqual(len(reopened), 1, service.log()[-3000:])
        self.assertEqual(reopened[0]["level"], "info")

        # Renamed away, as logrotate does before its postrotate SIGHUP: from the reopening on, lines
        # go to the path (what came between the renaming and the signal rightly went on to the old file).
        rotated = self.log_file + ".1"
        os.rename(self.log_file, rotated)
        service.proc.send_signal(signal.SIGHUP)
        self.assertEqual(len(self.reopened_lines(self.log_file)), 1, service.log()[-3000:])
        with open(rotated) as f:
            self.assertEqual(sum("log files reopened" in l for l in f), 1)  # the first reopening's alone
        for path in (self.log_file, rotated):
            bad, _ = json_lines(path)
            self.assertEqual(bad, [])
        self.assertIsNone(service.proc.poll())
        self.stop_within(service)

    def test_stray_signals_never_end_the_process(self):
        """Each signal's line shows it was handled before the process is found alive."""
        service = self.start_unit()
        expected = {"SIGUSR1 ignored": 0, "SIGUSR2 ignored": 0, "log files reopened": 0}

        def seen():
            lines = service.log().splitlines()
            return {what: sum(what in l for l in lines) for what in expected}
        for sig, what in ((signal.SIGHUP, "log files reopened"), (signal.SIGUSR1, "SIGUSR1 ignored"),
                          (signal.SIGUSR2, "SIGUSR2 ignored"), (signal.SIGHUP, "log files reopened")):
            expected[what] += 1
            service.proc.send_signal(sig)
            deadline = time.monotonic() + PATIENCE
            while seen()[what] < expected[what] and service.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIsNone(service.proc.poll(), f"ended by {sig.name}:\n" + service.log()[-3000:])
            self.assertEqual(seen(), expected, service.log()[-3000:])
        self.assertEqual(status_of(service.service_port, b"/livez"), 200)
        self.stop_within(service)


if __name__ == "__main__":
    main()
