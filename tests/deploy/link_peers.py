"""The forwarding's real programs on loopback, each started with its shipped unit's command line
(units.py) and only addresses and paths changed: the ground (VictoriaMetrics behind vmauth with
TLS and per-train users, deploy/ground/) and the on-board forwarder (vmagent,
deploy/onboard/). Used by ground_link_test.py and bench/forward_compare.py."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from snmp_peers import free_port, stop_process  # noqa: E402
from units import DEPLOY, command, rewrite_flags  # noqa: E402

ONBOARD = os.path.join(DEPLOY, "onboard")
GROUND = os.path.join(DEPLOY, "ground")
FORWARD_UNIT = os.path.join(ONBOARD, "railwarden-forward.service")


class Process:
    """A program with its output in a log file; started again with the same command line."""

    def __init__(self, cmd, log, env=None):
        self.cmd, self.log, self.env = cmd, log, env
        self.proc = None

    def start(self):
        with open(self.log, "a") as out:
            self.proc = subprocess.Popen(self.cmd, stdout=out, stderr=subprocess.STDOUT, env=self.env)

    def stop(self, timeout=30):
        """SIGTERM (SIGKILL after `timeout`); gives the exit status."""
        if self.proc:
            stop_process(self.proc, timeout=timeout)
            return self.proc.returncode

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def tail(self, chars=3000):
        with open(self.log, errors="replace") as f:
            return f.read()[-chars:]


def make_tls(work):
    """A CA and a certificate for 127.0.0.1 signed by it: (ca.pem, server cert, server key)."""
    d = os.path.join(work, "tls")
    os.makedirs(d)
    ca_key, ca, key, csr, cert = (os.path.join(d, n) for n in ("ca.key", "ca.pem", "tls.key", "tls.csr", "tls.crt"))
    ext = os.path.join(d, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, timeout=60)  # noqa: E731
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=railwarden test ground CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", csr, "-subj",
        "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return ca, cert, key


def train_user(train_type, rsu_number, password, storage_url):
    """One vmauth user written as deploy/ground/trains.example.yml writes its first, for this train
    and this storage: every extra_label of the example's URL carries this train's value."""
    with open(os.path.join(GROUND, "trains.example.yml")) as f:
        example = yaml.safe_load(f)["users"][0]
    route = example["url_map"][0]
    identity = {"train_type": train_type, "rsu_number": rsu_number}
    args = []
    for key, value in urllib.parse.parse_qsl(route["url_prefix"].split("?", 1)[1]):
        label = value.split("=", 1)[0]
        args.append("%s=%s=%s" % (key, label, identity[label.replace("credential_", "")]))
    return dict(example, username="%s-%s" % (train_type, rsu_number), password=password,
                url_map=[dict(route, url_prefix=storage_url + "?" + "&".join(args))])


class Ground:
    """VictoriaMetrics, vmauth and vmalert as railwarden-ground-storage, railwarden-ground-auth and
    railwarden-ground-rules start them. trains: {(train_type, rsu_number): password}."""

    def __init__(self, work, trains, tls=None):
        self.work = os.path.join(work, "ground")
        os.makedirs(self.work)
        self.storage_port, self.port = free_port(), free_port()
        self.storage_url = "http://127.0.0.1:%d" % self.storage_port
        storage_unit = os.path.join(GROUND, "railwarden-ground-storage.service")
        self.storage = Process(rewrite_flags(command(storage_unit, "ExecStart", {}), {
            "-storageDataPath": os.path.join(self.work, "data"),
            "-httpListenAddr": "127.0.0.1:%d" % self.storage_port,
            "-relabelConfig": os.path.join(GROUND, "identity-relabel.yml")}), os.path.join(self.work, "storage.log"))

        # vmauth's credentials directory, as LoadCredential= fills it.
        creds = os.path.join(self.work, "credentials")
        os.makedirs(creds, mode=0o700)
        self.ca, cert, key = tls or make_tls(self.work)
        shutil.copy(cert, os.path.join(creds, "tls.crt"))
        shutil.copy(key, os.path.join(creds, "tls.key"))
        users = [train_user(t, n, p, self.storage_url) for (t, n), p in trains.items()]
        with open(os.path.join(creds, "trains.yml"), "w") as f:
            yaml.safe_dump({"users": users}, f)
        auth_unit = os.path.join(GROUND, "railwarden-ground-auth.service")
        env = dict(os.environ, pprofAuthKey="test-pprof-key", metricsAuthKey="test-metrics-key",
                   flagsAuthKey="test-flags-key", reloadAuthKey="test-reload-key")
        self.auth = Process(rewrite_flags(command(auth_unit, "ExecStart", env, creds), {
            "-httpListenAddr": "127.0.0.1:%d" % self.port}), os.path.join(self.work, "auth.log"), env)
        self.write_url = "https://127.0.0.1:%d/api/v1/write" % self.port

        # vmalert with the shipped rule files, recording into this storage; alerts go nowhere.
        rules_unit = os.path.join(GROUND, "railwarden-ground-rules.service")
        self.rules = Process(rewrite_flags(command(rules_unit, "ExecStart", {}), {
            "-rule": os.path.join(DEPLOY, "prometheus", "*.rules.yml"), "-datasource.url": self.storage_url,
            "-remoteWrite.url": self.storage_url, "-remoteRead.url": self.storage_url,
            "-notifier.url": "http://127.0.0.1:%d" % free_port(), "-httpListenAddr": "127.0.0.1:%d" % free_port()}),
            os.path.join(self.work, "rules.log"))

    def start(self):
        self.storage.start()
        self._wait_ready()
        self.auth.start()
        self.rules.start()
        wait_until(lambda: socket.create_connection(("127.0.0.1", self.port), timeout=2).close() or True, 60,
                   "vmauth listening", self.auth.tail)

    def stop(self):
        self.rules.stop()
        self.auth.stop()
        self.storage.stop(timeout=60)

    def _wait_ready(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.storage_url + "/health", timeout=5):
                    return
            except OSError:
                time.sleep(0.3)
        raise AssertionError("the ground's storage did not start:\n" + self.storage.tail())

    def get(self, path, **params):
        url = "%s%s?%s" % (self.storage_url, path, urllib.parse.urlencode(params, doseq=True))
        with urllib.request.urlopen(url, timeout=60) as r:
            return r.read().decode()

    def query(self, expr, at):
        """The Prometheus query API: an instant query at `at`; a range selector gives raw samples."""
        answer = json.loads(self.get("/api/v1/query", query=expr, time="%.3f" % at))
        assert answer["status"] == "success", answer
        return answer["data"]["result"]

    def export(self, selector, start, end):
        """Every stored sample of the series of `selector`: {labels json: [(ms, value)]}."""
        self.flush()
        series = {}
        for line in self.get("/api/v1/export", **{"match[]": selector, "start": "%.3f" % start,
                                                   "end": "%.3f" % end}).splitlines():
            item = json.loads(line)
            key = json.dumps(item["metric"], sort_keys=True)
            series.setdefault(key, []).extend(zip(item["timestamps"], item["values"]))
        return series

    def flush(self):
        """Makes what was just written visible to queries at once."""
        self.get("/internal/force_flush")


class Forwarder:
    """vmagent as railwarden-forward.service starts it: the shipped flags, the shipped scrape
    configuration with its targets (railwarden's metrics port, the forwarder's own port) and its
    interval (the poll interval, as the shipped file says) rewritten, the ground's URL in its
    environment file, the password as the credential `ground-password`."""

    def __init__(self, work, metrics_port, ground_url, ca, password, train_type, rsu_number, interval="1s",
                 name="forwarder"):
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        self.port = free_port()
        with open(os.path.join(ONBOARD, "railwarden-forward.yml")) as f:
            config = yaml.safe_load(f)
        config["global"]["scrape_interval"] = interval
        config["global"]["scrape_timeout"] = interval
        jobs = {job["job_name"]: job for job in config["scrape_configs"]}
        jobs["railwarden"]["static_configs"][0]["targets"] = ["127.0.0.1:%d" % metrics_port]
        jobs["railwarden-forward"]["static_configs"][0]["targets"] = ["127.0.0.1:%d" % self.port]
        self.config = os.path.join(self.work, "railwarden-forward.yml")
        with open(self.config, "w") as f:
            yaml.safe_dump(config, f)
        self.queue = os.path.join(self.work, "queue")
        creds = os.path.join(self.work, "credentials")
        os.makedirs(creds, mode=0o700)
        with open(os.path.join(creds, "ground-password"), "w") as f:
            f.write(password)
        # The unit's two environment files: the train's identity and the ground's URL.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARN_", "RAILWARDEN"))}
        self.env.update({"ZARN_RSU_TYPE": train_type, "ZARN_RSU_NR": rsu_number})
        self.env.update(read_env_file(os.path.join(ONBOARD, "railwarden-forward.env")))
        self.env["RAILWARDEN_GROUND_URL"] = ground_url
        self.identity_check = command(FORWARD_UNIT, "ExecStartPre", self.env, creds)
        self.process = Process(rewrite_flags(command(FORWARD_UNIT, "ExecStart", self.env, creds), {
            "-promscrape.config": self.config, "-remoteWrite.tmpDataPath": self.queue,
            "-remoteWrite.tlsCAFile": ca, "-httpListenAddr": "127.0.0.1:%d" % self.port}),
            os.path.join(self.work, "vmagent.log"), self.env)

    def start(self):
        subprocess.run(self.identity_check, check=True, env=self.env, timeout=30)
        self.process.start()

    def metrics(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.port, timeout=10) as r:
            return r.read().decode()


def read_env_file(path):
    """KEY=VALUE lines of an environment file (no quoting in the shipped ones)."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key] = value
    return values


def wait_until(predicate, seconds, what, logs=lambda: ""):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if predicate():
                return
        except (OSError, urllib.error.URLError):
            pass
        time.sleep(1)
    raise AssertionError("%s: not within %d s\n%s" % (what, seconds, logs()))
