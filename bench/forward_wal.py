#!/usr/bin/env python3
"""How much disk the forwarding's write-ahead log needs while the ground is out of reach: railwarden
polls the demo's snmpd as LOCATIONS switches, the agent runs as railwarden-forward.service starts
it (tests/deploy/ground_link_test.py's substitution) with a ground that never answers, and the
log's growth over MINUTES is reported per 1,000 series and hour: compressed, as the unit runs it,
and uncompressed (--no-storage.agent.wal-compression), the bound for values that do not compress
(the demo's switches all answer alike, which flatters compression).
  RAILWARDEN=build/src/app/railwarden bench/forward_wal.py [LOCATIONS [MINUTES]]
"""
import os
import shutil
import sys
import tempfile
import time

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "deploy"))
from ground_link_test import ONBOARD, Prometheus, agent_command  # noqa: E402
from snmp_peers import Railwarden, Snmpd, free_port  # noqa: E402


def fleet(port, locations):
    switches = "\n".join("            sw%d: {IP: \"0.0.0.1:%d\"}" % (i, port) for i in range(locations))
    return """train_types:
  ICNG:
    ranges:
      "4700-4799":
        switches:
          snmp_version: 2
          location:
%s
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
            sysUpTime: .1.3.6.1.2.1.1.3.0
          walk_items:
            ifTable:
              oid: .1.3.6.1.2.1.2.2
              index_start: 1
              total_fields: 22
              fields:
                - {name: ifDescr, stride: 1}
                - {name: ifMtu, stride: 3}
                - {name: ifOperStatus, stride: 7}
                - {name: ifInOctets, stride: 9}
                - {name: ifOutOctets, stride: 15}
""" % switches


def wal_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def main():
    locations = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = tempfile.mkdtemp(prefix="rw-forward-wal-")
    snmpd = Snmpd(work)
    railwarden = Railwarden(work, fleet(snmpd.port, locations), rsu_type="ICNG", rsu_nr="4711", interval="5s",
                            timeout="1s", stdout_level="warning")
    agent = None
    try:
        text = railwarden.wait_for(lambda t: t.count("_connected{") >= locations, 120)
        with open(os.path.join(ONBOARD, "railwarden-forward.yml")) as f:
            config = yaml.safe_load(f)
        config["scrape_configs"][0]["static_configs"][0]["targets"] = ["127.0.0.1:%d" % railwarden.metrics_port]
        config["remote_write"][0]["url"] = "http://127.0.0.1:%d/api/v1/write" % free_port()  # nobody answers
        with open(os.path.join(work, "agent.yml"), "w") as f:
            yaml.safe_dump(config, f)
        series = sum(1 for line in text.splitlines() if line and not line.startswith("#"))
        for compressed in (True, False):
            wal = os.path.join(work, "agent-%s" % compressed)
            env = dict(os.environ, ZARN_RSU_TYPE="ICNG", ZARN_RSU_NR="4711")
            command = agent_command(os.path.join(work, "agent.yml"), wal, "127.0.0.1:%d" % free_port())
            if not compressed:
                command[command.index("--storage.agent.wal-compression")] = "--no-storage.agent.wal-compression"
            agent = Prometheus(command, os.path.join(work, "agent.log"), env)
            agent.start()
            time.sleep(60)  # series records written, first segment under way
            t0, b0 = time.monotonic(), wal_bytes(wal)
            time.sleep(minutes * 60)
            t1, b1 = time.monotonic(), wal_bytes(wal)
            agent.stop()
            per_hour = (b1 - b0) / (t1 - t0) * 3600
            print("%d series scraped every 15 s, ground unreachable, WAL %s: grows %.2f MB per 1,000 series "
                  "and hour (%.0f s measured)" % (series, "compressed" if compressed else "uncompressed",
                                                   per_hour / 1e6 / series * 1000, t1 - t0), flush=True)
    finally:
        if agent:
            agent.stop()
        railwarden.stop()
        snmpd.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
