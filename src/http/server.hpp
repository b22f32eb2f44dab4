#pragma once
// An HTTP/1.1 server with keep-alive. The one time limit is on reading a request's header, counted
// from the start of reading that request; bodies, answers and idle keep-alive connections wait as
// long as they need. Handlers run on worker threads, several at once for different connections and
// one after another on one connection. A malformed request gets a 4xx answer and a closed
// connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace rw::http {

// What ListenAndServe gives after Shutdown or Close.
inline constexpr Sentinel ErrServerClosed{"http: Server closed"};
// What Shutdown gives when requests were still in progress at its deadline.
inline constexpr Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

struct ServerOptions {
  std::chrono::nanoseconds readHeaderTimeout = std::chrono::seconds(10);
};

class Server {
 public:
  // `host` empty listens on every local address.
  Server(std::string host, std::int64_t port, Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "host:port" as given.
  const std::string& Address() const noexcept;

  // Listens and serves until Shutdown, or until listening or accepting fails. Always gives an
  // error: ErrServerClosed after Shutdown (also when Shutdown came first and nothing was listened
  // on), otherwise the listening or accepting error.
  Error ListenAndServe();

  // Stops listening at once, closes idle connections and waits until the requests in progress are
  // answered or `deadline` passes (then ErrDeadlineExceeded; their connections end by themselves).
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

  // Blocks until the server listens (its port; useful with port 0) or its serving has ended (0), at
  // most `timeout`.
  int WaitListening(std::chrono::nanoseconds timeout) const;

 private:
  struct Impl;
  friend class Connection;
  std::shared_ptr<Impl> impl_;
  std::thread io_;
};

}  // namespace rw::http
