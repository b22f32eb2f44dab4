"""One round of the HTTP abuse cases of tests/e2e/http_abuse_e2e.py against a service that is
already running (bench/soak.sh runs it in a loop): the ports and the process come from
RW_SERVICE_PORT, RW_METRICS_PORT and RW_SERVICE_PID instead of a service of the suite's own.
The cases that measure resource use on purpose (thousands of idle connections, stalled uploads)
are left out: their growth is what the soak watches for, so they would hide a leak.
Exit status 0 when every case passed.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import http_abuse_e2e as abuse  # noqa: E402

MEASURING = {"test_thousands_of_idle_connections", "test_stalled_uploads_cost_little_memory"}


class RunningProcess:
    def __init__(self, pid):
        self.pid = pid

    def poll(self):
        return None if os.path.exists(f"/proc/{self.pid}") else 1


class RunningService:
    service_port = int(os.environ["RW_SERVICE_PORT"])
    metrics_port = int(os.environ["RW_METRICS_PORT"])
    proc = RunningProcess(int(os.environ["RW_SERVICE_PID"]))

    def log(self):
        return "(the soak's service log)"


class AgainstTheSoak(abuse.HttpAbuse):
    @classmethod
    def setUpClass(cls):
        cls.service = RunningService()

    @classmethod
    def tearDownClass(cls):
        pass


if __name__ == "__main__":
    loader = unittest.TestLoader()
    names = [n for n in loader.getTestCaseNames(AgainstTheSoak) if n not in MEASURING]
    suite = unittest.TestSuite(AgainstTheSoak(n) for n in names)
    result = unittest.TextTestRunner(verbosity=0).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
