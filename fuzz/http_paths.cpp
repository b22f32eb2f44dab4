/*
 * Feeds raw bytes through a server over a local socket pair and checks what comes back. One poll
 * loop both sends and receives, so that neither side stalls on a full socket buffer, and it ends
 * when the server closes its end. A failed check aborts the process, which a fuzzer records as a
 * crash. The server is built on the first call and shared by later ones.
 */
#include "http_paths.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "http/router.hpp"
#include "http/server.hpp"

namespace rw::http::fuzzing {
namespace {

// The routes of both ports: GET-only endpoints beside one that takes every method.
Handler Routes() {
  Router router;
  (void)router.Handle("GET", "/livez", [](Response&, Request&) {});
  (void)router.Handle("GET", "/infoz", [](Response& response, Request&) {
    response.headers.Set("Content-Type", "application/json");
    response.body = R"({"service_name":"railwarden","readiness_conditions":{}})";
  });
  (void)router.HandleAll("/metrics", [](Response& response, Request& request) {
    response.body = "# metrics for " + request.method + "\n";
  });
  return router.AsHandler();
}

Server& TheServer() {
  static Server server("", 0, Routes(), [] {
    ServerOptions options;
    options.readHeaderTimeout = std::chrono::seconds(2);
    return options;
  }());
  return server;
}

// Every answer starts with a status line the client can read.
void CheckAnswers(std::string_view out) {
  if (out.empty()) return;
  if (!out.starts_with("HTTP/1.1 ") && !out.starts_with("HTTP/1.0 ")) std::abort();
  // "HTTP/1.1 " takes indexes 0 to 8, so out[9] is the first status digit; 12 characters are the
  // least that hold a three-digit code, as in "HTTP/1.1 200".
  if (out.size() < 12 || out[9] < '1' || out[9] > '5') std::abort();
  if (out.find("\r\n\r\n") == std::string_view::npos) std::abort();
}

}  // namespace

std::string ExerciseRequestBytes(std::string_view bytes) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
  TheServer().ServeConnection(pair[0]);
  const int client = pair[1];
  std::string out;
  bool sending = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();  // the server never ended it
    if (sending && bytes.empty()) {
      ::shutdown(client, SHUT_WR);
      sending = false;
    }
    // POLLOUT is asked for only while bytes remain: an idle socket is nearly always writable, so
    // poll would return at once and the loop would spin.
    pollfd p{client, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    ::poll(&p, 1, 100);
    if (sending && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN) sending = false;  // the server closed early, as it may
    }
    // A hang-up or error also leads to recv, which drains buffered bytes before it reports the
    // end.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
    }
  }
  ::close(client);
  CheckAnswers(out);
  return out;
}

}  // namespace rw::http::fuzzing
