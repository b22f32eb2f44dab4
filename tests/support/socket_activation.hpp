#pragma once
// Handing a peer the socket it is to serve on, bound here first: the port is the peer's from the
// moment the kernel picked it, with no moment in which anyone else could take it. The socket goes
// to the peer as descriptor 3, announced as systemd's socket activation does (LISTEN_FDS=1 and
// LISTEN_PID, the peer's own process ID); snmpd, for one, then serves its listening address on it
// instead of binding one of its own.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rw::testing {

inline constexpr int kActivatedDescriptor = 3;

// `argv` run through a shell that sets LISTEN_PID to its own process ID and then becomes the
// program, for spawners that cannot set it themselves (posix_spawn knows the ID only afterwards).
inline std::vector<std::string> ActivatedCommand(const std::vector<std::string>& argv) {
  std::vector<std::string> out = {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\""};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// In a forked child before exec: puts `socket` on descriptor 3, open across the exec.
inline bool PassAsActivated(int socket) {
  if (socket != kActivatedDescriptor && ::dup2(socket, kActivatedDescriptor) < 0) return false;
  return ::fcntl(kActivatedDescriptor, F_SETFD, 0) == 0;
}

}  // namespace rw::testing
