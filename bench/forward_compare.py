#!/usr/bin/env python3
"""The two forwarders Debian 12 offers for the unit, side by side in one run: vmagent
(victoria-metrics 1.79, as deploy/onboard/railwarden-forward.service starts it) and Prometheus 2.42
in agent mode (as the unit started it before: --enable-feature=agent, compressed WAL, 2 h
retention, the same queue settings). Each phase prints one table, the two side by side:

  loss     each scrapes its own counting target (bench/counting_target.py: every scrape numbered)
           every second; the ground (VictoriaMetrics) goes away for OUTAGE s; meanwhile each
           forwarder is stopped with SIGTERM and started again, later killed with SIGKILL and
           started again; then the ground comes back. Scrapes answered and scrapes on the ground.
  refused  the same against a Prometheus ground whose out-of-order window (1 min, the old
           ground.yml's 2h30m scaled down) the outage outlasts: what each delivers afterwards.
  disk     SERIES series (as railwarden labels them, values that move) scraped every DISK_INTERVAL
           s, the ground unreachable for DISK_MINUTES: growth of each forwarder's on-disk store per
           sample, and per hour offline at 4,000 series at the shipped 30 s interval.
  drain    then the ground comes back: CPU seconds each forwarder spends sending the backlog, per
           million samples, and how long it takes.
  memory   railwarden at MEMORY_DEVICES devices of 404 values (bench/compare_exporter.sh's workload)
           polled every second, both forwarders scraping it every MEMORY_INTERVAL s for MEMORY_SECONDS
           and sending to a ground that answers:
           RSS, PSS, USS of each beside railwarden's, from /proc/PID/smaps_rollup.

  RAILWARDEN=build/src/app/railwarden bench/forward_compare.py [PHASE...]
  env: OUTAGE (60), SERIES (4000), DISK_INTERVAL (5), DISK_MINUTES (5), MEMORY_DEVICES (30),
       MEMORY_INTERVAL (1), MEMORY_SECONDS (60)

The figures move with the machine's load (other builds, other benches): each phase runs both
forwarders at the same time so that the load hits both alike; compare the ratios, and run again
before trusting a small difference."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "deploy"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from counting_target import CountingTarget  # noqa: E402
from link_peers import FORWARD_UNIT, Process  # noqa: E402
from remote_write import push  # noqa: E402
from snmp_peers import free_port  # noqa: E402
from units import command, rewrite_flags  # noqa: E402

OUTAGE = float(os.environ.get("OUTAGE", 60))
SERIES = int(os.environ.get("SERIES", 4000))
DISK_INTERVAL = float(os.environ.get("DISK_INTERVAL", 5))
DISK_MINUTES = float(os.environ.get("DISK_MINUTES", 5))
MEMORY_DEVICES = int(os.environ.get("MEMORY_DEVICES", 30))
MEMORY_INTERVAL = float(os.environ.get("MEMORY_INTERVAL", 1))
MEMORY_SECONDS = float(os.environ.get("MEMORY_SECONDS", 60))
SHIPPED_INTERVAL = 30.0
NAMES = ("vmagent", "prometheus-agent")


def scrape_config(path, targets, interval, remote_url=None):
    """A scrape configuration both read; Prometheus also gets the old unit's remote_write section."""
    lines = ["global:", "  scrape_interval: %gs" % interval, "  scrape_timeout: %gs" % min(interval, 10),
             "scrape_configs:", "  - job_name: railwarden", "    static_configs:",
             "      - targets: [%s]" % ", ".join("127.0.0.1:%d" % p for p in targets)]
    if remote_url:
        lines += ["remote_write:", "  - url: %s" % remote_url, "    remote_timeout: 30s", "    queue_config:",
                  "      max_samples_per_send: 2000", "      capacity: 10000", "      max_shards: 4",
                  "      min_backoff: 1s", "      max_backoff: 30s", "      retry_on_http_429: true"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class Forwarders:
    """Both forwarders, each with its own target(s), store and ground URL."""

    def __init__(self, work, targets, interval, urls, label=True):
        self.work = work
        self.stores = {}
        self.procs = {}
        # vmagent: the shipped unit's flags, without TLS and credentials (plain HTTP ground).
        d = os.path.join(work, "vmagent")
        os.makedirs(d)
        scrape_config(os.path.join(d, "scrape.yml"), targets["vmagent"], interval)
        env = dict(os.environ, ZARN_RSU_TYPE="ICNG", ZARN_RSU_NR="4711", RAILWARDEN_GROUND_URL=urls["vmagent"])
        cmd = rewrite_flags(command(FORWARD_UNIT, "ExecStart", env, d), {
            "-promscrape.config": os.path.join(d, "scrape.yml"), "-remoteWrite.tmpDataPath": os.path.join(d, "queue"),
            "-httpListenAddr": "127.0.0.1:%d" % free_port()})
        cmd = [w for w in cmd if not w.startswith(("-remoteWrite.tlsCAFile", "-remoteWrite.basicAuth"))]
        if label:
            cmd.append("-remoteWrite.label=forwarder=vmagent")
        self.stores["vmagent"] = os.path.join(d, "queue")
        self.procs["vmagent"] = Process(cmd, os.path.join(d, "log"))
        # Prometheus in agent mode as the unit ran it.
        d = os.path.join(work, "prometheus-agent")
        os.makedirs(d)
        scrape_config(os.path.join(d, "agent.yml"), targets["prometheus-agent"], interval, urls["prometheus-agent"])
        if label:
            with open(os.path.join(d, "agent.yml"), "a") as f:
                f.write("    write_relabel_configs:\n      - {target_label: forwarder, replacement: prometheus-agent}\n")
        self.stores["prometheus-agent"] = os.path.join(d, "wal")
        self.procs["prometheus-agent"] = Process([
            "prometheus", "--enable-feature=agent", "--config.file=" + os.path.join(d, "agent.yml"),
            "--storage.agent.path=" + self.stores["prometheus-agent"], "--storage.agent.wal-compression",
            "--storage.agent.retention.max-time=2h", "--web.listen-address=127.0.0.1:%d" % free_port()],
            os.path.join(d, "log"))

    def start(self):
        for p in self.procs.values():
            p.start()

    def stop(self):
        for p in self.procs.values():
            p.stop()

    def restart(self, kill):
        """Stops each (SIGKILL, or SIGTERM and the wait for its end) and starts it again; gives how
        long each took to stop."""
        took = {}
        for n, p in self.procs.items():
            t0 = time.monotonic()
            if kill:
                p.kill()
            else:
                p.stop(timeout=120)
            took[n] = time.monotonic() - t0
            p.start()
        return took

    def pids(self):
        return {n: p.proc.pid for n, p in self.procs.items()}


def vm_ground(work, port, name="ground"):
    d = os.path.join(work, name)
    return Process(["victoria-metrics", "-storageDataPath=" + os.path.join(d, "data"),
                    "-httpListenAddr=127.0.0.1:%d" % port, "-retentionPeriod=10y", "-dedup.minScrapeInterval=1ms",
                    "-loggerLevel=ERROR"], os.path.join(work, name + ".log"))


def vm_get(port, path, **params):
    url = "http://127.0.0.1:%d%s?%s" % (port, path, urllib.parse.urlencode(params))
    with urllib.request.urlopen(url, timeout=60) as r:
        return r.read().decode()


def wait_http(url, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            urllib.request.urlopen(url, timeout=5).read()
            return
        except OSError:
            time.sleep(0.3)
    raise RuntimeError("no answer from " + url)


def delivered_sequences(port, forwarder):
    vm_get(port, "/internal/force_flush")
    numbers = set()
    for line in vm_get(port, "/api/v1/export", **{"match[]": 'bench_scrape_sequence{forwarder="%s"}' % forwarder}
                       ).splitlines():
        numbers.update(int(v) for v in json.loads(line)["values"])
    return numbers


def table(title, header, rows):
    print("\n%s\n| %s |\n|%s" % (title, " | ".join(header), "---|" * len(header)))
    for row in rows:
        print("| %s |" % " | ".join(str(c) for c in row))
    sys.stdout.flush()


def phase_loss(work):
    targets = {n: CountingTarget(100, seed=i) for i, n in enumerate(NAMES)}
    port = free_port()
    ground = vm_ground(work, port)
    url = "http://127.0.0.1:%d/api/v1/write" % port
    fw = Forwarders(work, {n: [t.port] for n, t in targets.items()}, 1, {n: url for n in NAMES})
    ground.start()
    wait_http("http://127.0.0.1:%d/health" % port)
    fw.start()
    try:
        time.sleep(20)
        ground.stop()
        time.sleep(OUTAGE / 3)
        stop_took = fw.restart(kill=False)
        time.sleep(OUTAGE / 3)
        fw.restart(kill=True)
        time.sleep(OUTAGE / 3)
        ground.start()
        served = {n: t.sequence for n, t in targets.items()}  # scrapes up to the ground's return
        time.sleep(60)
        rows = []
        for n in NAMES:
            got = delivered_sequences(port, n)
            lost = set(range(1, served[n] + 1)) - got
            rows.append((n, served[n], len(got & set(range(1, served[n] + 1))), len(lost),
                         "%.1f%%" % (100.0 * len(lost) / served[n]), "%.1f s" % stop_took[n]))
        table("loss: %.0f s outage, one SIGTERM restart and one SIGKILL restart in it, scrapes every 1 s" % OUTAGE,
              ("forwarder", "scrapes answered", "on the ground", "lost", "lost share", "SIGTERM stop took"), rows)
    finally:
        fw.stop()
        ground.stop()
        for t in targets.values():
            t.stop()


def phase_refused(work):
    """A Prometheus ground with a 1-minute out-of-order window, whose newest time is more than an hour
    past the train's backlog when the link comes back."""
    targets = {n: CountingTarget(100, seed=i) for i, n in enumerate(NAMES)}
    port = free_port()
    d = os.path.join(work, "prom-ground")
    os.makedirs(d)
    with open(os.path.join(d, "ground.yml"), "w") as f:
        f.write("storage:\n  tsdb:\n    out_of_order_time_window: 1m\n")
    ground = Process(["prometheus", "--config.file=" + os.path.join(d, "ground.yml"),
                      "--storage.tsdb.path=" + os.path.join(d, "data"), "--web.listen-address=127.0.0.1:%d" % port,
                      "--web.enable-remote-write-receiver"], os.path.join(d, "log"))
    url = "http://127.0.0.1:%d/api/v1/write" % port
    fw = Forwarders(work, {n: [t.port] for n, t in targets.items()}, 1, {n: url for n in NAMES})
    ground.start()
    wait_http("http://127.0.0.1:%d/-/ready" % port)
    fw.start()
    try:
        time.sleep(15)
        outage = 150
        back = time.time() + outage
        # The ground's newest time, moved on by other trains while this one was away: samples more
        # than an hour (half of Prometheus's 2 h head block) and the window behind it are "too old".
        # Scaled: a sample 61 minutes after the outage's end, so that the whole backlog is.
        push(url, [({"__name__": "other_train", "rsu_number": "1"}, [(int((back + 3660) * 1000), 1.0)])])
        ground.stop()
        time.sleep(outage)
        ground.start()
        wait_http("http://127.0.0.1:%d/-/ready" % port)
        time.sleep(60)
        rows = []
        for n in NAMES:
            q = 'max_over_time(timestamp(bench_scrape_sequence{forwarder="%s"})[10m:1s])' % n
            answer = json.loads(vm_get(port, "/api/v1/query", query=q))["data"]["result"]
            newest = float(answer[0]["value"][1]) if answer else 0
            log = open(fw.procs[n].log, errors="replace").read()
            errors = sum(1 for line in log.splitlines() if "too old" in line or " 500" in line)
            rows.append((n, "yes" if newest > back else "no (stalled)", "%.0f s" % (time.time() - newest),
                         errors))
        table("refused: a Prometheus ground with a 1 min out-of-order window, a %d s outage" % outage,
              ("forwarder", "delivers after the outage", "age of its newest sample on the ground",
               "log lines: 500 / too old"), rows)
    finally:
        fw.stop()
        ground.stop()
        for t in targets.values():
            t.stop()


def du(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def phase_disk_and_drain(work):
    target = CountingTarget(SERIES)
    port = free_port()  # nobody listens until the drain
    url = "http://127.0.0.1:%d/api/v1/write" % port
    fw = Forwarders(work, {n: [target.port] for n in NAMES}, DISK_INTERVAL, {n: url for n in NAMES})
    fw.start()
    offline_since = time.monotonic()
    ground = vm_ground(work, port, "drain-ground")
    try:
        time.sleep(60)  # series records written, first segments under way
        before = {n: du(s) for n, s in fw.stores.items()}
        t0 = time.monotonic()
        time.sleep(DISK_MINUTES * 60)
        elapsed = time.monotonic() - t0
        grown = {n: du(s) - before[n] for n, s in fw.stores.items()}
        samples = elapsed / DISK_INTERVAL * (SERIES + 6)
        rows = []
        for n in NAMES:
            per_sample = grown[n] / samples
            per_hour = per_sample * 4000 * 3600 / SHIPPED_INTERVAL
            rows.append((n, "%.1f" % per_sample, "%.1f MB" % (per_hour / 1e6), "%.0f MB" % (per_hour * 72 / 1e6),
                         "%.1f MB" % (du(fw.stores[n]) / 1e6)))
        table("disk: %d series every %g s, ground unreachable for %.0f s (%.0f samples each)"
              % (SERIES, DISK_INTERVAL, elapsed, samples),
              ("forwarder", "bytes per sample", "per hour at 4,000 series / 30 s", "72 hours", "store now"), rows)

        pids = fw.pids()
        cpu0 = {n: cpu_seconds(pid) for n, pid in pids.items()}
        newest = target.sequence  # each forwarder sends oldest first: past this, its backlog is out
        backlog = {n: du(s) for n, s in fw.stores.items()}
        start = time.monotonic()
        backlog_samples = (start - offline_since) / DISK_INTERVAL * (SERIES + 6)
        ground.start()
        wait_http("http://127.0.0.1:%d/health" % port)
        done = {}
        while len(done) < len(NAMES) and time.monotonic() < start + 600:
            time.sleep(2)
            for n in NAMES:
                if n not in done and max(delivered_sequences(port, n), default=0) >= newest:
                    done[n] = (time.monotonic() - start, cpu_seconds(pids[n]) - cpu0[n])
        rows = []
        for n in NAMES:
            wall, cpu = done.get(n, (float("nan"), cpu_seconds(pids[n]) - cpu0[n]))
            rows.append((n, "%.1f MB" % (backlog[n] / 1e6), "%.0f s" % wall, "%.2f s" % cpu,
                         "%.1f" % (cpu / backlog_samples * 1e6)))
        table("drain: the ground back after %.0f s offline, %.0f samples each (the forwarders go on scraping)"
              % (start - offline_since, backlog_samples),
              ("forwarder", "backlog on disk", "drained in", "CPU", "CPU s per million samples"), rows)
    finally:
        fw.stop()
        ground.stop()
        target.stop()


def memory_snmpd(work):
    d = os.path.join(work, "snmpd")
    os.makedirs(os.path.join(d, "persist"))
    scalar_root, table_root = ".1.3.6.1.4.1.99999.1", ".1.3.6.1.4.1.99999.2"
    lines = ["rocommunity kertum 127.0.0.1", "dontLogTCPWrappersConnects yes"]
    lines += ["override %s.%d.0 integer %d" % (scalar_root, s, s * 1000) for s in range(1, 21)]
    types = ("integer", "counter") * 4
    lines += ["override %s.1.%d.%d %s %d" % (table_root, c, r, types[c - 1], c * 100000 + r)
              for c in range(1, 9) for r in range(1, 49)]
    with open(os.path.join(d, "snmpd.conf"), "w") as f:
        f.write("\n".join(lines) + "\n")
    port = free_port(__import__("socket").SOCK_DGRAM)
    env = dict(os.environ, SNMP_PERSISTENT_DIR=d, SNMPCONFPATH=d, MIBS="")
    proc = subprocess.Popen(["snmpd", "-f", "-Lf", os.path.join(d, "log"), "-C", "-c", os.path.join(d, "snmpd.conf"),
                             "--persistentDir=" + os.path.join(d, "persist"), "-M", "/dev/null", "-m", "",
                             "udp:127.0.0.1:%d" % port], env=env)
    fleet = ["train_types:", "  BENCH:", "    ranges:", "      1-9:", "        switches:", "          snmp_version: 2",
             "          location:"]
    fleet += ["            sw%02d: {IP: '0.0.0.1:%d'}" % (i, port) for i in range(MEMORY_DEVICES)]
    fleet += ["          snmp_items:"] + ["            scalar%d: %s.%d.0" % (s, scalar_root, s) for s in range(1, 21)]
    fleet += ["          walk_items:", "            ports:", "              oid: " + table_root,
              "              index_start: 1", "              total_fields: 8", "              fields:"]
    fleet += ["                - {name: col%d, stride: %d}" % (c, c) for c in range(8)]
    return proc, "\n".join(fleet) + "\n"


def smaps_rollup(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                values[parts[0][:-1]] = int(parts[1])
    uss = sum(values.get(k, 0) for k in ("Private_Clean", "Private_Dirty", "Private_Hugetlb"))
    return values["Rss"] / 1024, values["Pss"] / 1024, uss / 1024


def phase_memory(work):
    from snmp_peers import Railwarden
    snmpd, fleet = memory_snmpd(work)
    railwarden = Railwarden(work, fleet, rsu_type="BENCH", rsu_nr="5", interval="1s", timeout="2s",
                            stdout_level="warning")
    port = free_port()
    ground = vm_ground(work, port, "memory-ground")
    url = "http://127.0.0.1:%d/api/v1/write" % port
    fw = None
    try:
        text = railwarden.wait_for(lambda t: t.count("_connected{") >= MEMORY_DEVICES, 120)
        series = sum(1 for l in text.splitlines() if l and not l.startswith("#"))
        ground.start()
        wait_http("http://127.0.0.1:%d/health" % port)
        fw = Forwarders(work, {n: [railwarden.metrics_port] for n in NAMES}, MEMORY_INTERVAL, {n: url for n in NAMES})
        fw.start()
        time.sleep(MEMORY_SECONDS)
        rows = [("railwarden", *("%.1f MB" % v for v in smaps_rollup(railwarden.proc.pid)))]
        rows += [(n, *("%.1f MB" % v for v in smaps_rollup(pid))) for n, pid in fw.pids().items()]
        table("memory: railwarden at %d devices (%d series) polled every 1 s, both forwarders scraping it every %g s "
              "for %g s" % (MEMORY_DEVICES, series, MEMORY_INTERVAL, MEMORY_SECONDS), ("process", "RSS", "PSS", "USS"),
              rows)
    finally:
        if fw:
            fw.stop()
        ground.stop()
        railwarden.stop()
        snmpd.send_signal(signal.SIGTERM)
        snmpd.wait()


PHASES = {"loss": phase_loss, "refused": phase_refused, "disk": phase_disk_and_drain, "memory": phase_memory}


def main():
    # A SIGTERM ends the run through its clean-ups, which stop every program it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    phases = sys.argv[1:] or list(PHASES)
    print("forwarders: vmagent %s; %s" % (
        subprocess.run(["dpkg-query", "-W", "-f=${Version}", "victoria-metrics"], capture_output=True,
                       text=True).stdout,
        subprocess.run(["prometheus", "--version"], capture_output=True, text=True).stdout.splitlines()[0]))
    print("load average at start: %s" % open("/proc/loadavg").read().split()[:3])
    for name in phases:
        work = tempfile.mkdtemp(prefix="rw-forward-%s-" % name)
        try:
            PHASES[name](work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("load average at end: %s" % open("/proc/loadavg").read().split()[:3])


if __name__ == "__main__":
    main()
