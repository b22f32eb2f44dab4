"""Real peers for the end-to-end tests: a private snmpd on a loopback port, the net-snmp tools
that read the same values, and the railwarden executable itself."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

SNMP_DEMO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")
AUTH_PASS = "demo-auth-phrase"  # demo/env
PRIV_PASS = "demo-priv-phrase"
V3_USER = "demo"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Snmpd:
    """snmpd with the demo configuration on a free UDP port of 127.0.0.1."""

    def __init__(self, workdir, extra_conf=""):
        """extra_conf: further snmpd.conf lines, read after the demo's."""
        self.port = free_port(socket.SOCK_DGRAM)
        self.dir = os.path.join(workdir, "snmpd")
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "snmpd.log")
        conf = os.path.join(SNMP_DEMO_DIR, "snmpd.conf")
        if extra_conf:
            extra = os.path.join(self.dir, "extra.conf")
            with open(extra, "w") as f:
                f.write(extra_conf)
            conf += "," + extra
        self.proc = subprocess.Popen(
            ["snmpd", "-C", "-c", conf, "--persistentDir=" + os.path.join(self.dir, "persist"), "-f", "-Lf",
             self.log, "-M", "/dev/null", "127.0.0.1:%d" % self.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("snmpd ended: " + open(self.log).read())
            try:
                self.get_v2(".1.3.6.1.2.1.1.5.0")
                return
            except subprocess.CalledProcessError:
                time.sleep(0.2)
        raise RuntimeError("snmpd did not answer")

    def _tool(self, tool, version_args, oids):
        """{oid: (type, text)} as the tool printed them; strings in hex (-Ox), whatever their bytes."""
        out = subprocess.run([tool, *version_args, "-On", "-Oe", "-Ox", "-t", "1", "-r", "0",
                              "127.0.0.1:%d" % self.port, *oids],
                             check=True, capture_output=True, text=True, timeout=20).stdout
        values = {}
        oid = None
        for line in out.splitlines():
            m = re.match(r"^(\.[0-9.]+) = (?:([A-Za-z0-9-]+): )?(.*)$", line)
            if m:
                oid = m.group(1)
                values[oid] = (m.group(2) or "", m.group(3))
            elif oid is not None and values[oid][0] == "Hex-STRING":  # a long string goes on over lines
                values[oid] = ("Hex-STRING", values[oid][1] + " " + line)
        return values

    def get_v2(self, *oids):
        return self._tool("snmpget", ["-v2c", "-c", "kertum"], oids)

    def walk_v2(self, root):
        return self._tool("snmpwalk", ["-v2c", "-c", "kertum"], [root])

    def get_v3(self, *oids):
        return self._tool("snmpget", ["-v3", "-l", "authPriv", "-u", V3_USER, "-a", "SHA", "-A", AUTH_PASS, "-x",
                                      "AES", "-X", PRIV_PASS], oids)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def snmp_text(typed, fmt=""):
    """What the service makes of a value the net-snmp tools printed, derived from its bytes as the
    field's format says: with format hex aa:bb:..., else the bytes as UTF-8 text. The tools' own
    choice between STRING and Hex-STRING depends on whether the bytes happen to be printable (a MAC
    address such as 2a:53:75:68:42:21 reads "*SuhB!"), so it must not decide the expectation."""
    kind, text = typed
    if kind == "Hex-STRING" or (kind == "" and text == '""'):
        octets = bytes.fromhex(text) if kind else b""
        if fmt == "hex":
            return ":".join("%02x" % b for b in octets)
        return octets.decode("utf-8", errors="replace")
    if kind == "Timeticks":
        return re.match(r"\((\d+)\)", text).group(1)
    return text


class Railwarden:
    """The service executable with a configuration, a fleet and the train identity of a unit."""

    def __init__(self, workdir, fleet_yaml, rsu_type="DEMO", rsu_nr="1042", interval="1s", timeout="500ms",
                 stdout_level="info", extra_env=None, config_yaml=None):
        """config_yaml, when given, is the configuration's text with {service_port}, {metrics_port},
        {fleet}, {user} and {stdout_level} to fill in."""
        self.dir = workdir
        self.metrics_port = free_port()
        self.service_port = free_port()
        self.fleet = os.path.join(workdir, "fleet.yml")
        with open(self.fleet, "w") as f:
            f.write(fleet_yaml)
        self.config = os.path.join(workdir, "railwarden.yml")
        with open(self.config, "w") as f:
            if config_yaml is not None:
                f.write(config_yaml.format(service_port=self.service_port, metrics_port=self.metrics_port,
                                           fleet=self.fleet, user=V3_USER, stdout_level=stdout_level))
            else:
                f.write(f"""logging:
  stdout_level: {stdout_level}
service:
  port: {self.service_port}
  fleet_file: {self.fleet}
  snmp:
    interval: {interval}
    timeout: {timeout}
    user: {V3_USER}
    security_level: authPriv
    auth_protocol: SHA
    priv_protocol: AES
metrics:
  prometheus:
    port: {self.metrics_port}
    enabled: true
""")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARN_", "RAILWARDEN__", "PAAS_", "CCU_"))}
        env.update({"HOSTNAME": "localhost", "ZARN_RSU_TYPE": rsu_type, "ZARN_RSU_NR": rsu_nr,
                    "CCU_SNMP_AUTHPASSPHRASE": AUTH_PASS, "CCU_SNMP_PRIVPASSPHRASE": PRIV_PASS})
        env.update(extra_env or {})
        self.output = os.path.join(workdir, "railwarden.out")
        self._out = open(self.output, "w")
        exe = os.environ.get("RAILWARDEN", "railwarden")
        try:
            self.proc = subprocess.Popen([exe, "-config", self.config], stdout=self._out, stderr=subprocess.STDOUT,
                                         env=env)
        except OSError:
            self._out.close()
            raise

    def log(self):
        with open(self.output, errors="replace") as f:
            return f.read()

    def scrape(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.metrics_port, timeout=5) as r:
            return r.read().decode()

    def wait_for(self, predicate, seconds=20):
        """Scrapes until predicate(exposition) holds; returns the exposition."""
        deadline = time.monotonic() + seconds
        last = ""
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("railwarden ended with %s:\n%s" % (self.proc.returncode, self.log()))
            try:
                last = self.scrape()
                if predicate(last):
                    return last
            except OSError:
                pass
            time.sleep(0.2)
        raise AssertionError("condition not met; last exposition:\n%s\nlog:\n%s" % (last, self.log()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()
        return self.proc.returncode


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse_exposition(text):
    """Families by name: {name: (type, [(labels, value)])}. Raises on a malformed or torn line."""
    families = {}
    current = None
    for line in text.splitlines():
        if line.startswith("# HELP "):
            continue
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            if name in families:
                raise ValueError("family twice: " + name)
            families[name] = (kind, [])
            current = name
            continue
        m = SAMPLE.match(line)
        if not m:
            raise ValueError("malformed line: %r" % line)
        name, labels = m.group(1), dict(LABEL.findall(m.group(3) or ""))
        base = name
        for suffix in ("_bucket", "_sum", "_count"):
            if current and name == current + suffix:
                base = current
        if base not in families:
            raise ValueError("sample without TYPE: %r" % line)
        families[base][1].append((labels, float(m.group(4))))
    return families


def promtool_check(text):
    """Runs promtool; returns the problems that are not the device families' known lint notes."""
    r = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True, timeout=60)
    notes = [l for l in (r.stdout + r.stderr).splitlines() if l.strip()]
    # Lint notes, not errors: device families carry no help text and are named after the fleet's
    # value names (camelCase, words such as "sec" or "connected" that read as abbreviated units).
    unexpected = [l for l in notes if not (l.endswith(" no help text") or " metric names should " in l)]
    if r.returncode not in (0, 3):
        unexpected.append("promtool exit status %d" % r.returncode)
    return unexpected


class Workdir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="railwarden-e2e-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


class SnmpdCase(unittest.TestCase):
    """A test with its own work directory and snmpd; start() runs the service, stopped at the end."""

    SNMPD_EXTRA_CONF = ""  # further snmpd.conf lines of a test class

    def setUp(self):
        self.workdir = Workdir()
        self.dir = self.workdir.__enter__()
        self.addCleanup(self.workdir.__exit__, None, None, None)
        self.snmpd = Snmpd(self.dir, self.SNMPD_EXTRA_CONF)
        self.addCleanup(self.snmpd.stop)

    def start(self, fleet, **kwargs):
        service = Railwarden(self.dir, fleet, **kwargs)
        self.addCleanup(service.stop)
        return service
