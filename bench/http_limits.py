#!/usr/bin/python3
"""Figures of the HTTP servers' bounds on the real executable: a fresh /livez and the thread count
while thousands of idle connections are open on the health port, and the resident memory before
and after 200 stalled 1 MiB uploads to /metrics.

Usage: bench/http_limits.py [path/to/railwarden] [idle connections]   (default build/src/app/railwarden, 5000)
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ["RAILWARDEN"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                                           os.path.join(HERE, "..", "build", "src", "app", "railwarden"))
from http_abuse_e2e import idle_flood, process_status, stalled_uploads, start_service, wait_started  # noqa: E402

idle = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
with tempfile.TemporaryDirectory(prefix="rw_http_limits_") as workdir:
    service = start_service(workdir)
    try:
        wait_started(service)
        print(f"at rest: {process_status(service.proc.pid, 'Threads')} threads, "
              f"{process_status(service.proc.pid, 'VmRSS')} KiB resident")
        opened, seconds, threads = idle_flood(service, idle)
        print(f"{opened} idle connections on the health port: fresh /livez in {seconds * 1000:.1f} ms, "
              f"{threads} threads")
        before, after, seconds = stalled_uploads(service, 200)
        print(f"200 stalled 1 MiB uploads to /metrics: resident {before} KiB -> {after} KiB "
              f"(+{(after - before) / 1024:.1f} MiB), fresh /livez in {seconds * 1000:.1f} ms")
        print(f"afterwards: {process_status(service.proc.pid, 'Threads')} threads, "
              f"{process_status(service.proc.pid, 'VmRSS')} KiB resident")
    finally:
        print(f"exit status after SIGTERM: {service.stop()}")
