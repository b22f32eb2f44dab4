"""Real peers for the end-to-end tests: a private snmpd on a loopback port, the net-snmp tools
that read the same values, and the railwarden executable itself."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import Activation, reserved_port  # noqa: E402

SNMP_DEMO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")
AUTH_PASS = "demo-auth-phrase"  # demo/env
PRIV_PASS = "demo-priv-phrase"
V3_USER = "demo"


# The ports the tests hand to servers and where nothing answers: reserved, never merely free.
free_port = reserved_port


def net_snmp(tool, port, version_args, oids, options=("-Oe",), timeout=1):
    """{oid: (type, text)} as a net-snmp tool prints them (-On), in the order printed."""
    out = subprocess.run([tool, *version_args, "-On", *options, "-t", str(timeout), "-r", "0", "127.0.0.1:%d" % port,
                          *oids],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    values = {}
    last = None
    for line in out.splitlines():
        m = re.match(r"^(\.[0-9.]+) = (?:([A-Za-z0-9-]+): )?(.*)$", line)
        if m and m.group(3).startswith("No more variables left"):  # a walk past the agent's last object
            last = None
        elif m:
            last = m.group(1)
            values[last] = (m.group(2) or "", m.group(3))
        elif last is not None:  # a long hex string goes on over several lines
            kind, text = values[last]
            values[last] = (kind, text + " " + line.strip())
    return values


class Snmpd:
    """snmpd with the demo configuration on a UDP port of 127.0.0.1 that it serves on a socket bound
    here (it does not bind with SO_REUSEADDR, so a reserved port would stay closed to it), kept for
    its restarts. With keep_state, it also
    reads its persistent file back at start, as an installed snmpd does: it keeps its engine ID and
    counts its boots up from one start to the next (restart() may set them back). extra_conf:
    further snmpd.conf lines, read after the demo's."""

    def __init__(self, workdir, keep_state=False, extra_conf=""):
        self.socket = Activation(socket.SOCK_DGRAM)
        self.port = self.socket.port
        self.dir = os.path.join(workdir, "snmpd")
        self.persist = os.path.join(self.dir, "persist")
        os.makedirs(self.persist)
        self.log = os.path.join(self.dir, "snmpd.log")
        self.config = os.path.join(SNMP_DEMO_DIR, "snmpd.conf")
        if extra_conf:
            extra = os.path.join(self.dir, "extra.conf")
            with open(extra, "w") as f:
                f.write(extra_conf)
            self.config += "," + extra
        if keep_state:
            state = os.path.join(self.persist, "snmpd.conf")
            open(state, "a").close()
            self.config += "," + state
        self._start()

    def _start(self):
        errors = os.path.join(self.dir, "snmpd.stderr")
        with open(errors, "ab") as err:
            self.proc = subprocess.Popen(
                stdout=subprocess.DEVNULL, stderr=err,
                **self.socket.popen_args(["snmpd", "-C", "-c", self.config, "--persistentDir=" + self.persist, "-f",
                                          "-Lf", self.log, "-M", "/dev/null", "udp:127.0.0.1:%d" % self.port]))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                said = [open(f).read() for f in (errors, self.log) if os.path.exists(f)]
                raise RuntimeError("snmpd ended (status %d): %s" % (self.proc.returncode, "\n".join(said)))
            try:
                self.get_v2(".1.3.6.1.2.1.1.5.0")
                return
            except subprocess.CalledProcessError:
                time.sleep(0.2)
        raise RuntimeError("snmpd did not answer")

    def restart(self, boots=None):
        """Stops snmpd and starts it again on the same port; with `boots`, as if its boots counter
        had been lost: it comes back with that snmpEngineBoots (needs keep_state)."""
        self.stop()
        if boots is not None:
            state = os.path.join(self.persist, "snmpd.conf")
            with open(state) as f:
                lines = [l for l in f if not l.startswith("engineBoots ")]
            with open(state, "w") as f:
                f.writelines(lines + ["engineBoots %d\n" % (boots - 1)])  # counted up at start
        self._start()

    def engine(self):
        """(snmpEngineID as printed, snmpEngineBoots)."""
        values = self.get_v2(".1.3.6.1.6.3.10.2.1.1.0", ".1.3.6.1.6.3.10.2.1.2.0")
        return values[".1.3.6.1.6.3.10.2.1.1.0"][1], int(values[".1.3.6.1.6.3.10.2.1.2.0"][1])

    def _tool(self, tool, version_args, oids):
        """{oid: (type, text)} as the tool printed them; strings in hex (-Ox), whatever their bytes."""
        return net_snmp(tool, self.port, version_args, oids, ("-Oe", "-Ox"))

    def get_v2(self, *oids):
        return self._tool("snmpget", ["-v2c", "-c", "kertum"], oids)

    def walk_v2(self, root):
        return self._tool("snmpwalk", ["-v2c", "-c", "kertum"], [root])

    def get_v3(self, *oids):
        return self._tool("snmpget", ["-v3", "-l", "authPriv", "-u", V3_USER, "-a", "SHA", "-A", AUTH_PASS, "-x",
                                      "AES", "-X", PRIV_PASS], oids)

    def stop(self):
        stop_process(self.proc)


RECORDINGS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recordings")
# snmpsim picks a recording by the SNMPv2c community, or for SNMPv3 with an empty context (ours) by
# the transport the request came in on: the recording named after the first UDP endpoint's
# transport serves both.
SNMPSIM_RECORDING = "1.3.6.1.6.1.1.0"


class Snmpsim:
    """snmpsim serving one recording of a real device (recordings/NAME.snmprec) on a reserved UDP
    port of 127.0.0.1: SNMPv2c with the community SNMPSIM_RECORDING, SNMPv3 with the demo user."""

    def __init__(self, workdir, recording):
        self.port = reserved_port(socket.SOCK_DGRAM)
        self.dir = os.path.join(workdir, "snmpsim-" + recording)
        data, cache = os.path.join(self.dir, "data"), os.path.join(self.dir, "cache")
        os.makedirs(data)
        os.makedirs(cache)
        shutil.copy(os.path.join(RECORDINGS_DIR, recording + ".snmprec"),
                    os.path.join(data, SNMPSIM_RECORDING + ".snmprec"))
        # timeout: the agent ends by itself even when the test is killed before its clean-up.
        args = ["timeout", "600", "snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                "--agent-udpv4-endpoint=127.0.0.1:%d" % self.port, "--v3-user=" + V3_USER,
                "--v3-auth-key=" + AUTH_PASS, "--v3-auth-proto=SHA", "--v3-priv-key=" + PRIV_PASS,
                "--v3-priv-proto=AES"]
        if os.geteuid() == 0:  # snmpsim refuses to serve as root: it reads and indexes as nobody
            args += ["--process-user=nobody", "--process-group=nogroup"]
            for path in (workdir, self.dir, data):
                os.chmod(path, 0o755)
            os.chmod(cache, 0o777)
        self.log = os.path.join(self.dir, "snmpsim.log")
        with open(self.log, "w") as log:
            # HOME: snmpsim also serves whatever recordings lie in ~/.snmpsim.
            self.proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, HOME=self.dir))

    def wait_until_answering(self, seconds=60):
        """snmpsim indexes its recording before it answers."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                self.walk(".1.3.6.1.2.1.1.5")
                return
            except subprocess.CalledProcessError:
                time.sleep(0.5)
        with open(self.log) as f:  # without the lines that show the user's keys
            raise RuntimeError("snmpsim did not answer:\n" + "".join(l for l in f if " key: " not in l))

    def walk(self, root):
        """snmpwalk's values below root: octet strings in hex, enumerations and time ticks as numbers."""
        return net_snmp("snmpwalk", self.port, ["-v2c", "-c", SNMPSIM_RECORDING], [root], ("-Oe", "-Ox", "-Ot"),
                        timeout=5)

    def stop(self):
        stop_process(self.proc)


def stop_process(proc, timeout=10):
    """SIGTERM, and SIGKILL if the process has not ended within `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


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
                 stdout_level="info", extra_env=None, config_yaml=None, snmp=None):
        """config_yaml, when given, is the configuration's text with {service_port}, {metrics_port},
        {fleet}, {user} and {stdout_level} to fill in; snmp, more keys of service.snmp."""
        self.dir = workdir
        self.metrics_port = reserved_port()
        self.service_port = reserved_port()
        self.fleet = os.path.join(workdir, "fleet.yml")
        with open(self.fleet, "w") as f:
            f.write(fleet_yaml)
        self.config = os.path.join(workdir, "railwarden.yml")
        with open(self.config, "w") as f:
            if config_yaml is not None:
                f.write(config_yaml.format(service_port=self.service_port, metrics_port=self.metrics_port,
                                           fleet=self.fleet, user=V3_USER, stdout_level=stdout_level))
            else:
                snmp_keys = "".join(f"    {key}: {value}\n" for key, value in (snmp or {}).items())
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
{snmp_keys}metrics:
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

    def wait_for(self, predicate, seconds=60):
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
        # The pollers end after the cycle under way, which a slow agent on a busy machine (snmpsim
        # walking a sparse table) can make long; a minute is for a process that does not end at all.
        stop_process(self.proc, timeout=60)
        self._out.close()
        return self.proc.returncode


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse_exposition(text):
    """Families by name: {name: (type, [(labels, value)])}. Raises on a malformed or torn line."""
    families = {}
    current = None
    # Lines end at "\n" alone: a label value may hold a carriage return as it is.
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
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

    snmpd_keeps_state = False
    SNMPD_EXTRA_CONF = ""  # further snmpd.conf lines of a test class

    def setUp(self):
        self.workdir = Workdir()
        self.dir = self.workdir.__enter__()
        self.addCleanup(self.workdir.__exit__, None, None, None)
        self.snmpd = Snmpd(self.dir, keep_state=self.snmpd_keeps_state, extra_conf=self.SNMPD_EXTRA_CONF)
        self.addCleanup(self.snmpd.stop)

    def start(self, fleet, **kwargs):
        service = Railwarden(self.dir, fleet, **kwargs)
        self.addCleanup(service.stop)
        return service
