#pragma once
// An HTTP/1.1 server with keep-alive. The one time limit is on reading a request's header, counted
// from the start of reading that request; bodies, answers and idle keep-alive connections wait as
// long as they need. Handlers run on a small pool of worker threads, several at once for different
// connections and one after another on one connection. A malformed or oversized request gets a 4xx
// answer and a closed connection; nothing a client sends can end the process.
#include <chrono>
#include <cstddef>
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

// The bounds of one server. Every connection costs a descriptor and at most about
// maxHeaderBytes + maxBodyBytes of buffers, so the defaults keep a flooded server within a few tens
// of MB and well inside the usual limit of 1024 open files for both servers together.
struct ServerOptions {
  std::chrono::nanoseconds readHeaderTimeout = std::chrono::seconds(10);
  // Open connections. A new connection beyond this closes the one that has waited on its client the
  // longest (an idle keep-alive connection, or one whose request is still arriving), so a fresh
  // probe is answered however many idle connections others hold open.
  std::size_t maxConnections = 256;
  // Threads that run handlers; requests beyond wait for a free one.
  std::size_t maxHandlerThreads = 4;
  // Request line and header fields together; a larger header is answered 431.
  std::size_t maxHeaderBytes = 32 * 1024;
  // No handler reads a body: a larger one is answered 413 instead of being held in memory.
  std::size_t maxBodyBytes = 16 * 1024;
};

class Server {
 public:
  // `host` empty listens on every local address.
  Server(std::string host, std::int64_t port, Handler handler, ServerOptions options = {});
  // Closes every connection and joins the I/O and handler threads (a running handler is waited for).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "host:port" as given.
  const std::string& Address() const noexcept;

  // Listens and serves until Shutdown, or until listening or accepting fails. Always gives an
  // error: ErrServerClosed after Shutdown (also when Shutdown came first and nothing was listened
  // on), otherwise the listening or accepting error.
  Error ListenAndServe();

  // Serves a stream socket that is already connected, as if it had been accepted; the descriptor
  // is taken over. For sockets handed over by whoever set them up, and for driving the server
  // without a listener.
  void ServeConnection(int fd);

  // Stops listening at once, closes the connections without a request in progress (a request is in
  // progress from the moment it has fully arrived until its answer is written) and waits until the
  // requests in progress are answered or `deadline` passes (then ErrDeadlineExceeded; their
  // connections end by themselves).
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

  // Blocks until the server listens (its port; useful with port 0) or its serving has ended (0), at
  // most `timeout`.
  int WaitListening(std::chrono::nanoseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::thread io_;
};

}  // namespace rw::http
