"""End to end: the unit's own computer misbehaves under the railwarden executable. Its log disk
fills up, it runs out of descriptors or of address space, and signals arrive that nobody meant for
it. Each time the process lives on, its log files stay one JSON object a line, its ports answer
again once the fault is gone, and SIGTERM still ends it within 2 s.

Run as `host_faults_e2e.py HostFaults.test_NAME` with RAILWARDEN naming the executable. The full-disk
case mounts a tmpfs and so needs root; it is skipped otherwise. The address-space case is left out
of sanitizer builds (CMake registers it only without RW_SANITIZE, and it skips itself when the
executable carries a sanitizer runtime), whose runtimes reserve far more address space than any
limit a test could set.
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_abuse_e2e import connect, process_status, read_answer  # noqa: E402
from polling_e2e import device_yaml, fleet_yaml  # noqa: E402
from snmp_peers import SnmpdCase, free_port  # noqa: E402

# How long SIGTERM may take to end the process, in every state below.
STOP_SECONDS = 2.0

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


def built_with_a_sanitizer():
    with open(os.environ["RAILWARDEN"], "rb") as f:
        binary = f.read()
    return b"__asan_init" in binary or b"__tsan_init" in binary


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


def answers_again(port, path, seconds):
    """Waits until a GET answers 200; gives the seconds it took, None when it never did."""
    begin = time.monotonic()
    while time.monotonic() - begin < seconds:
        if status_of(port, path, timeout=1) == 200:
            return time.monotonic() - begin
        time.sleep(0.1)
    return None


class Tmpfs:
    """A tmpfs of `size` mounted at `path` (root only)."""

    def __init__(self, path, size):
        os.makedirs(path)
        self.path = path
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", path],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs: " + r.stderr.strip())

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


@unittest.skipUnless(os.environ.get("RAILWARDEN"), "RAILWARDEN names the executable")
class HostFaults(SnmpdCase):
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
            service.proc.kill()
            service.proc.wait()
            self.fail("SIGTERM did not end the process:\n" + service.log()[-3000:])
        took = time.monotonic() - begin
        self.assertEqual(status, 0, service.log()[-3000:])
        self.assertLess(took, seconds, service.log()[-3000:])

    def test_full_disk_keeps_every_log_line_whole(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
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
        deadline = time.monotonic() + 10
        while os.path.getsize(self.log_file) < full + 16384 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreater(os.path.getsize(self.log_file), full + 16384, "no lines after the space came back")
        self.stop_within(service)
        bad, count = json_lines(self.log_file)
        self.assertEqual(bad, [], f"{len(bad)} of {count} lines are not whole JSON objects")

    def test_sigterm_ends_the_process_when_descriptors_run_out(self):
        if built_with_a_sanitizer():
            # Their runtimes need descriptors of their own: UBSan reads an object's type through a
            # pipe, and without one it reports a sound object as having an invalid vptr.
            self.skipTest("sanitizer runtimes need descriptors that the limit leaves none of")
        service = self.start_unit(stdout_level="error")
        pid = service.proc.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        # Exactly what it holds: every accept fails with EMFILE, the listener backs off.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_descriptors(pid), hard))
        waiting = [connect(service.service_port), connect(service.metrics_port)]
        time.sleep(4)
        accept_errors = [l for l in service.log().splitlines() if "Accept error" in l]
        # The first failure of each port, then one line per 61 identical ones.
        self.assertLessEqual(len(accept_errors), 2, "\n".join(accept_errors[:20]))
        self.assertGreaterEqual(len(accept_errors), 1, service.log()[-3000:])

        # More room: the waiting clients and fresh ones are served again.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        self.assertIsNotNone(answers_again(service.service_port, b"/livez", 5), service.log()[-3000:])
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
        if built_with_a_sanitizer():
            self.skipTest("sanitizer runtimes reserve more address space than the limit leaves")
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
        for port, path in ((service.service_port, b"/livez"), (service.metrics_port, b"/metrics")):
            self.assertIsNotNone(answers_again(port, path, 5), f"{path} does not answer:\n" + service.log()[-3000:])
        refused = [(what, status) for what, status in statuses if status not in (200, 503, None)]
        self.assertEqual(refused, [], service.log()[-3000:])
        self.assertNotIn("terminate called", service.log())

        # Still short of memory: SIGTERM ends it.
        resource.prlimit(pid, resource.RLIMIT_AS, (process_status(pid, "VmSize") * 1024, resource.RLIM_INFINITY))
        self.stop_within(service)

    def test_sighup_reopens_a_deleted_or_renamed_log_file(self):
        service = self.start_unit()
        with open(self.log_file) as f:
            self.assertIn("Started railwarden(", f.read())
        # Deleted: the path comes back at once, with the line that says why.
        os.remove(self.log_file)
        service.proc.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 2
        while not os.path.exists(self.log_file) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(self.log_file), service.log()[-3000:])
        time.sleep(0.3)
        with open(self.log_file) as f:
            reopened = [json.loads(l) for l in f if "log files reopened" in l]
        self.assertEqual(len(reopened), 1)
        self.assertEqual(reopened[0]["level"], "info")

        # Renamed away, as logrotate does before its postrotate SIGHUP: new lines go to the path.
        rotated = self.log_file + ".1"
        os.rename(self.log_file, rotated)
        before = os.path.getsize(rotated)
        service.proc.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 2
        while not os.path.exists(self.log_file) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(self.log_file))
        time.sleep(0.3)
        self.assertEqual(os.path.getsize(rotated), before)
        for path in (self.log_file, rotated):
            bad, _ = json_lines(path)
            self.assertEqual(bad, [])
        self.assertIsNone(service.proc.poll())
        self.stop_within(service)

    def test_stray_signals_never_end_the_process(self):
        service = self.start_unit()
        for sig in (signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2, signal.SIGHUP):
            service.proc.send_signal(sig)
            time.sleep(0.3)
            self.assertIsNone(service.proc.poll(), f"ended by {sig.name}:\n" + service.log()[-3000:])
        self.assertEqual(status_of(service.service_port, b"/livez"), 200)
        log = service.log()
        for name in ("SIGUSR1", "SIGUSR2"):
            self.assertEqual(len([l for l in log.splitlines() if f"{name} ignored" in l]), 1, log)
        self.assertEqual(len([l for l in log.splitlines() if "log files reopened" in l]), 2, log)
        self.stop_within(service)


if __name__ == "__main__":
    unittest.main()
