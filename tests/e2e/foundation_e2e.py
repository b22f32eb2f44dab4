"""End-to-end tests of the railwarden executable: command line, configuration layers, train
identity, fatal start-up errors, log outputs, signals and shut-down.

The executable's path comes in the RAILWARDEN environment variable. Every test runs the real
process in its own temporary directory, with a clean environment, on ports the system picks.
"""
import ctypes
import errno
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import reserved_port  # noqa: E402
from skips import main, require  # noqa: E402

BINARY = os.environ.get("RAILWARDEN", "")
AUTH_SECRET = "auth-S3cret-phrase"
PRIV_SECRET = "priv-S3cret-phrase"
ENV_SECRET = "env-0verride-phrase"
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$")
START_TIMEOUT = 20

FLEET = """\
train_types:
  ICNG:
    ranges:
      "1-9999":
        subtype: e2e
        cars: 1
        CCU:
          IP: 10.0.0.1
          snmp_version: "3"
          snmp_items:
            sysUpTime: 1.3.6.1.2.1.1.3.0
"""


def service_config(fleet_file, extra_logging="", auth_protocol="SHA"):
    return f"""\
logging:
  stdout_level: info
{extra_logging}
service:
  port: 0
  fleet_file: {fleet_file}
  snmp:
    interval: 1h
    timeout: 1s
    user: e2e
    security_level: authPriv
    auth_protocol: {auth_protocol}
    auth_pass: {AUTH_SECRET}
    priv_protocol: AES
    priv_pass: {PRIV_SECRET}
metrics:
  chainmonitoring: true
"""


def unit_env(**extra):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "TZ": "UTC",
        "HOSTNAME": "localhost",
        "ZARN_RSU_TYPE": "ICNG",
        "ZARN_RSU_NR": "4711",
    }
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


def send_to_thread(pid, tid, sig):
    """Sends `sig` to one thread of `pid`: the handler then runs on that thread."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(234, pid, tid, sig) != 0:  # SYS_tgkill on x86-64
        err = ctypes.get_errno()
        if err != errno.ESRCH:  # a thread that has already ended is no failure
            raise OSError(err, "tgkill")


def built_with_thread_sanitizer():
    if not BINARY:
        return False
    with open(BINARY, "rb") as f:
        return b"__tsan_init" in f.read()


def wait_channel(pid):
    try:
        with open(f"/proc/{pid}/wchan", encoding="ascii") as f:
            return f.read()
    except OSError:
        return ""


def threads_of(pid):
    return sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))


class Run:
    """One railwarden process with its output in files."""

    def __init__(self, workdir, args, env, number):
        self.out_path = os.path.join(workdir, f"stdout.{number}")
        self.err_path = os.path.join(workdir, f"stderr.{number}")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([BINARY] + args, cwd=workdir, env=env, stdout=out, stderr=err)

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_started(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if "Started railwarden(" in self.stdout():
                return
            if self.proc.poll() is not None:
                raise AssertionError(f"exited {self.proc.returncode}:\n{self.stdout()}\n{self.stderr()}")
            time.sleep(0.05)
        raise AssertionError("no start line:\n" + self.stdout() + self.stderr())

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Foundation(unittest.TestCase):
    def setUp(self):
        require(BINARY, "RAILWARDEN naming the executable")
        self._tmp = tempfile.TemporaryDirectory(prefix="rw_e2e_")
        self.dir = self._tmp.name
        self.fleet = self.write("fleet.yml", FLEET)
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()
        self._tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def start(self, args, env):
        run = Run(self.dir, args, env, len(self.runs))
        self.runs.append(run)
        return run

    def run_to_end(self, args, env):
        run = self.start(args, env)
        return run.wait(), run

    def assert_no_secret(self, *texts):
        for text in texts:
            for secret in (AUTH_SECRET, PRIV_SECRET, ENV_SECRET):
                self.assertNotIn(secret, text)

    def test_help_prints_usage_and_exits_zero(self):
        for flag in ("-h", "--help"):
            status, run = self.run_to_end([flag], unit_env())
            self.assertEqual(status, 0)
            usage = run.stderr()
            self.assertIn("-config string", usage)
            self.assertIn("path to the configuration file", usage)
            self.assertIn('(default "/etc/zarn/railwarden.yml")', usage)
            self.assertEqual(run.stdout(), "")

    def test_bad_command_line_exits_two(self):
        for args, problem in ((["-bogus"], "flag provided but not defined: -bogus"),
                              (["-config"], "flag needs an argument: -config")):
            status, run = self.run_to_end(args, unit_env())
            self.assertEqual(status, 2)
            self.assertTrue(run.stderr().startswith(problem + "\n"), run.stderr())
            self.assertIn("path to the configuration file", run.stderr())

    def test_missing_configuration_file_is_fatal(self):
        missing = os.path.join(self.dir, "none.yml")
        status, run = self.run_to_end(["--config=" + missing], unit_env())
        self.assertEqual(status, 1)
        line = run.stderr()
        self.assertRegex(line, r'^time="[^"]+" level=fatal msg="cannot load service configuration" ')
        self.assertIn(f'error="open {missing}: no such file or directory"', line)
        self.assertNotRegex(line, r'time="[^"]+\.\d{3}')  # before logging is set up: whole seconds

    def test_both_flag_forms_name_the_file(self):
        config = self.write("railwarden.yml", service_config(self.fleet, auth_protocol="SHA3-256"))
        for args in (["--config=" + config], ["-config", config], ["-config", "none.yml", "--config", config]):
            status, run = self.run_to_end(args, unit_env())
            self.assertEqual(status, 1)
            self.assertIn('msg="cannot fill snmp settings from config"', run.stderr())

    def test_unsupported_auth_protocol_is_fatal(self):
        config = self.write("railwarden.yml", service_config(self.fleet, auth_protocol="SHA3-256"))
        status, run = self.run_to_end(["-config", config], unit_env(CCU_SNMP_AUTHPASSPHRASE=ENV_SECRET))
        self.assertEqual(status, 1)
        self.assertIn('level=fatal msg="cannot fill snmp settings from config"', run.stderr())
        self.assertIn("error=\"invalid auth protocol: snmp authentication protocol 'SHA3-256' not supported\"",
                      run.stderr())
        self.assert_no_secret(run.stdout(), run.stderr())

    def test_retries_out_of_range_name_the_key(self):
        config = self.write("railwarden.yml", service_config(self.fleet))
        status, run = self.run_to_end(["-config", config], unit_env(RAILWARDEN__SERVICE__SNMP__RETRIES="11"))
        self.assertEqual(status, 1)
        self.assertIn('level=fatal msg="cannot fill snmp settings from config"', run.stderr())
        self.assertIn('error="service.snmp.retries 11 out of range (0 to 10)"', run.stderr())

    def test_missing_train_type_is_fatal(self):
        config = self.write("railwarden.yml", service_config(self.fleet))
        status, run = self.run_to_end(["-config", config], unit_env(ZARN_RSU_TYPE=None))
        self.assertEqual(status, 1)
        # Logging is set up by now: the fatal line goes to standard output in the text layout.
        self.assertRegex(run.stdout(), r'level=fatal msg="cannot load train configuration" .*'
                                       r'error="required key ZARN_RSU_TYPE missing value"')
        self.assertEqual(run.stderr(), "")

    def test_environment_overrides_the_file(self):
        config = self.write("railwarden.yml", service_config(self.fleet))
        status, run = self.run_to_end(["-config", config],
                                      unit_env(RAILWARDEN__SERVICE__SNMP__AUTH_PROTOCOL="MD4"))
        self.assertEqual(status, 1)
        self.assertIn("snmp authentication protocol 'MD4' not supported", run.stderr())
        # The prefix test is case-sensitive.
        status, run = self.run_to_end(["-config", config],
                                      unit_env(railwarden__service__snmp__auth_protocol="MD4", ZARN_RSU_TYPE=None))
        self.assertIn("required key ZARN_RSU_TYPE missing value", run.stdout())
        # A duration without its unit from the environment fails the load and names the key.
        status, run = self.run_to_end(["-config", config], unit_env(RAILWARDEN__SERVICE__SNMP__INTERVAL="30"))
        self.assertEqual(status, 1)
        self.assertIn("cannot load service configuration", run.stderr())
        self.assertIn("service.snmp.interval", run.stderr())

        port = reserved_port()
        run = self.start(["-config", config], unit_env(RAILWARDEN__SERVICE__PORT=str(port)))
        run.wait_started()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
            conn.sendall(b"GET /livez HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            answer = conn.recv(4096)
        self.assertTrue(answer.startswith(b"HTTP/1.1 "), answer)
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(), 0)

    def test_json_log_file_and_stdout_settings(self):
        log_file = os.path.join(self.dir, "logs", "railwarden.log")
        logging = f"""\
  stdout_formatter: json
  log_files:
    - filename: {log_file}
      level_filter: debug
"""
        config = self.write("railwarden.yml", service_config(self.fleet, extra_logging=logging))
        run = self.start(["-config", config], unit_env(CCU_SNMP_AUTHPASSPHRASE=ENV_SECRET))
        run.wait_started()
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(), 0)
        # A second start without the train type adds a fatal line with an error to the same file.
        status, failed = self.run_to_end(["-config", config], unit_env(ZARN_RSU_TYPE=None))
        self.assertEqual(status, 1)

        self.assertEqual(os.stat(log_file).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(log_file)).st_mode & 0o777, 0o755)
        with open(log_file, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        self.assertTrue(any(l["message"].startswith("Started railwarden(1") for l in lines), lines)
        for line in lines:
            keys = list(line)
            expected = ["@timestamp", "error", "file", "func", "level", "message"]
            if "error" not in line:
                expected.remove("error")
            self.assertEqual(keys, expected)
            self.assertRegex(line["@timestamp"], STAMP)
            self.assertRegex(line["file"], r"^src/[a-z_/]+\.cpp:\d+$")
        fatal = [l for l in lines if l["level"] == "fatal"]
        self.assertEqual(len(fatal), 1)
        self.assertEqual(fatal[0]["error"], "required key ZARN_RSU_TYPE missing value")
        self.assertEqual(fatal[0]["func"], "rw::app::Run")

        # Standard output follows stdout_level (info) and stdout_formatter (json).
        stdout_lines = [json.loads(line) for line in run.stdout().splitlines()]
        self.assertTrue(stdout_lines)
        self.assertTrue(all(l["level"] in ("info", "warning", "error") for l in stdout_lines), stdout_lines)
        self.assert_no_secret(run.stdout(), run.stderr(), failed.stdout(), failed.stderr(), open(log_file).read())

    def test_stdout_level_above_info_hides_the_start_line(self):
        # The log file at info level shows when the start is complete (the signal handling is armed).
        log_file = os.path.join(self.dir, "railwarden.log")
        logging = f"  log_files:\n    - filename: {log_file}\n      level_filter: info\n"
        config = self.write("railwarden.yml", service_config(self.fleet, extra_logging=logging)
                            .replace("stdout_level: info", "stdout_level: error"))
        run = self.start(["-config", config], unit_env())
        deadline = time.monotonic() + START_TIMEOUT
        while not (os.path.exists(log_file) and "Started railwarden(" in open(log_file).read()):
            self.assertIsNone(run.proc.poll(), run.stdout() + run.stderr())
            self.assertLess(time.monotonic(), deadline, "no start line in the log file")
            time.sleep(0.05)
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(), 0)
        self.assertNotIn("Started railwarden", run.stdout())

    def test_sigterm_shuts_down_and_a_second_is_absorbed(self):
        config = self.write("railwarden.yml", service_config(self.fleet))
        for sig in (signal.SIGTERM, signal.SIGINT):
            run = self.start(["-config", config], unit_env(CCU_SNMP_PRIVPASSPHRASE=ENV_SECRET))
            run.wait_started()
            self.assertRegex(run.stdout(), r'level=info msg="Started railwarden\(1[^)]*\) on RSU ICNG 4711 - built on ')
            run.proc.send_signal(sig)
            run.proc.send_signal(signal.SIGTERM)
            self.assertEqual(run.wait(), 0)
            self.assert_no_secret(run.stdout(), run.stderr())

    @unittest.skipIf(built_with_thread_sanitizer(), "ThreadSanitizer holds a signal handler back while a "
                     "thread waits in open(), so the early signal is never acted on in that build")
    def test_sigterm_while_the_configuration_is_read_ends_the_process(self):
        # Nobody writes the FIFO: the start-up waits in reading the file until the signal comes.
        fifo = os.path.join(self.dir, "railwarden.yml")
        os.mkfifo(fifo)
        for sig in (signal.SIGTERM, signal.SIGINT):
            run = self.start(["-config", fifo], unit_env())
            # The kernel names where the process sleeps: opening a FIFO without a writer.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and wait_channel(run.proc.pid) != "wait_for_partner":
                time.sleep(0.05)
            self.assertIsNone(run.proc.poll(), run.stderr())
            sent = time.monotonic()
            run.proc.send_signal(sig)
            self.assertEqual(run.wait(timeout=5), -sig)  # the signal's default action
            self.assertLess(time.monotonic() - sent, 2)
            self.assertEqual(run.stdout() + run.stderr(), "")

    def test_a_signal_on_any_thread_starts_the_shut_down(self):
        config = self.write("railwarden.yml", service_config(self.fleet))
        run = self.start(["-config", config], unit_env())
        run.wait_started()
        pid = run.proc.pid
        workers = [tid for tid in threads_of(pid) if tid != pid]
        self.assertTrue(workers)  # pollers, HTTP servers, build-info task
        send_to_thread(pid, workers[-1], signal.SIGTERM)
        # The second, on yet another thread, is absorbed while the shut-down runs.
        send_to_thread(pid, workers[0], signal.SIGINT)
        self.assertEqual(run.wait(), 0)
        self.assertNotIn("level=error", run.stdout())


if __name__ == "__main__":
    main()
