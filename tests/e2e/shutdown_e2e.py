"""End to end: SIGTERM while a poll cycle is under way. The railwarden executable walks the ifTable
of a switch of 59 interfaces (snmpsim serving recordings/cisco_16_switch) with GetNext, about a
thousand requests a cycle, through a relay that delays every answer by 50 ms: a cycle lasts over a
minute. The request in flight ends with the shut-down, the process exits 0 within 2 s and logs no
error for the cycle it cut short.

Run as `shutdown_e2e.py ShutDown.test_NAME` with RAILWARDEN naming the executable."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from snmp_peers import SNMPSIM_RECORDING, Railwarden, Snmpsim, Workdir  # noqa: E402
from snmp_relay import Link, Relay  # noqa: E402

STOP_SECONDS = 2.0
ANSWER_DELAY = 0.05
# Requests the relay has passed before the signal: the getter's and a good part of the walk.
UNDER_WAY = 40

FLEET = """train_types:
  DEMO:
    ranges:
      1000-1999:
        subtype: DEMO-A
        cars: 4
        switches:
          snmp_version: 2
          location:
            cisco: {{IP: '0.0.0.1:{port}'}}
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
          walk_items:
            ifTable:
              oid: .1.3.6.1.2.1.2.2
              index_start: 1
              total_fields: 18
              fields:
                - {{name: ifDescr, stride: 1}}
                - {{name: ifInOctets, stride: 8}}
"""


class ShutDown(unittest.TestCase):
    def setUp(self):
        self.workdir = Workdir()
        self.dir = self.workdir.__enter__()
        self.addCleanup(self.workdir.__exit__, None, None, None)

    def test_sigterm_ends_a_long_walk_at_once(self):
        switch = Snmpsim(self.dir, "cisco_16_switch")
        self.addCleanup(switch.stop)
        switch.wait_until_answering()
        link = Link(delay=ANSWER_DELAY)
        relay = Relay(switch.port, 2, link=link)
        self.addCleanup(relay.stop)
        service = Railwarden(self.dir, FLEET.format(port=relay.port), interval="1s", timeout="1s",
                             snmp={"community": SNMPSIM_RECORDING})
        self.addCleanup(service.stop)

        deadline = time.monotonic() + 120
        while link.counts["requests"] < UNDER_WAY:
            self.assertIsNone(service.proc.poll(), service.log())
            self.assertLess(time.monotonic(), deadline, "the walk did not start:\n" + service.log())
            time.sleep(0.05)
        begin = time.monotonic()
        service.proc.send_signal(signal.SIGTERM)
        try:
            status = service.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            service.proc.kill()
            service.proc.wait()
            self.fail("SIGTERM did not end the process within a minute:\n" + service.log()[-3000:])
        took = time.monotonic() - begin
        print("SIGTERM after %d requests of the cycle: exit %d after %.3f s" % (UNDER_WAY, status, took),
              file=sys.stderr)
        log = service.log()
        self.assertEqual(status, 0, log[-3000:])
        self.assertLess(took, STOP_SECONDS, log[-3000:])
        self.assertEqual([line for line in log.splitlines() if "level=error" in line or "level=warning" in line], [])


if __name__ == "__main__":
    unittest.main()
