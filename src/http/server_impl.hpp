#pragma once
// The state one server shares between its listener, its connections and its life cycle. Inside
// http/ only: it brings Asio, which the rest of the program never sees.
#include <utility>  // before Asio: Boost 1.74 with C++23 needs std::exchange declared first

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "http/server.hpp"
#include "http/worker_pool.hpp"

namespace rw::http {

class Connection;

struct Server::Impl {
  Impl(std::string host, std::int64_t port, Handler handler, ServerOptions options);

  // I/O thread only.
  void Accept();
  void Adopt(boost::asio::ip::tcp::socket socket);
  // Closes the listener and the connections (only those without a request in progress with
  // `idleOnly`); the others close after their answer.
  void StopListening(bool idleOnly);
  // Closes the connection that has waited on its client the longest; false when every connection
  // has a request in progress.
  bool EvictLongestWaiting();

  // Any thread.
  void EndServing(Error err);
  void ChangeInProgress(int delta);

  const Handler handler;
  const ServerOptions options;
  const std::string host;
  const std::int64_t port;
  const std::string address;

  // Shared between the caller's threads and the I/O thread.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool shuttingDown = false;
  bool closedByIo = false;
  bool serveEnded = false;
  std::optional<Error> serveError;
  int boundPort = 0;
  int inProgress = 0;  // connections with a request in progress

  // I/O thread only. Destroyed after `io` (declared before it), since destroying the I/O context
  // destroys pending connections, whose destructors deregister here.
  std::unordered_set<Connection*> connections;
  std::size_t open = 0;  // connections not yet closed
  bool closing = false;
  std::chrono::milliseconds acceptBackoff{0};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> acceptRetry;
  // Declared last: destroyed (and joined) first, while the I/O context its tasks post to still exists.
  WorkerPool workers;
};

// "listen tcp ..." errors, as the caller logs them.
Result<boost::asio::ip::tcp::acceptor> Listen(boost::asio::io_context& io, const std::string& host, std::int64_t port,
                                              const std::string& address);

}  // namespace rw::http
