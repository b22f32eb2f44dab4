"""Loopback ports for the Python and shell tests, as tests/support/ports.hpp has them for C++. A port
is never picked, let go and bound again later: in between, the kernel may give it to anyone (a
parallel test's server, any outgoing connection).

- reserved_port(kind): a port held for the rest of this process by a socket that serves nothing.
  The kernel gives it to no one else meanwhile, connections and datagrams to it are refused (a port
  where nothing answers), and a server that binds with SO_REUSEADDR can still take it: railwarden,
  Prometheus, snmpsim and pysnmp all do.
- activated(argv, kind): for a peer that does not (snmpd), a socket bound here and handed to it as
  systemd's socket activation does; snmpd then serves its listening address on that socket.

From a shell: `ports.py reserve tcp|udp PID` prints a reserved port and holds it, in the background,
while process PID lives; `ports.py activated tcp|udp PORTFILE COMMAND...` writes the port of a
socket bound here to PORTFILE and becomes COMMAND (with {port} in its arguments replaced) serving
that socket."""
import atexit
import os
import socket
import sys
import time

ACTIVATED_DESCRIPTOR = 3  # where socket activation puts the first socket
_held = []  # the reservations, open until the process ends
atexit.register(lambda: [s.close() for s in _held])


def _kind(name):
    return {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}[name]


def _bound(kind, shared):
    s = socket.socket(socket.AF_INET, kind)
    if shared:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s


def reserved_port(kind=socket.SOCK_STREAM):
    """A loopback port that stays this process's (see above). A TCP socket holding it never listens;
    a UDP one is connected to its own port, so that it takes no datagram from anyone else."""
    s = _bound(kind, shared=True)
    if kind == socket.SOCK_DGRAM:
        s.connect(s.getsockname())
    _held.append(s)
    return s.getsockname()[1]


class Activation:
    """A socket bound to a loopback port, for a peer started with popen_args(); the port stays ours
    while this object lives, also across restarts of the peer."""

    def __init__(self, kind=socket.SOCK_DGRAM):
        self.socket = _bound(kind, shared=False)
        self.port = self.socket.getsockname()[1]

    def popen_args(self, argv):
        """Keyword arguments for subprocess.Popen that start argv serving the socket: a shell puts it
        on descriptor 3, sets LISTEN_PID to its own process ID (which the child alone knows) and
        becomes the program. bash, since dash takes only one-digit descriptors in a redirection."""
        fd = self.socket.fileno()
        script = 'exec %d<&%d; LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"' % (ACTIVATED_DESCRIPTOR, fd)
        return {"args": ["/bin/bash", "-c", script, *argv], "pass_fds": (fd,)}

    def close(self):
        self.socket.close()


def _main(argv):
    if len(argv) == 3 and argv[0] == "reserve":
        print(reserved_port(_kind(argv[1])), flush=True)
        if os.fork() != 0:
            return 0  # the caller has its port; the child holds it
        os.close(1)  # so that a shell's $(...) ends
        while True:
            try:
                os.kill(int(argv[2]), 0)
            except ProcessLookupError:
                return 0
            time.sleep(0.5)
    if len(argv) >= 4 and argv[0] == "activated":
        s = _bound(_kind(argv[1]), shared=False)
        port = s.getsockname()[1]
        with open(argv[2], "w") as f:
            f.write("%d\n" % port)
        os.dup2(s.fileno(), ACTIVATED_DESCRIPTOR)
        os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))  # exec keeps the process ID
        command = [a.replace("{port}", str(port)) for a in argv[3:]]
        os.execvp(command[0], command)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
