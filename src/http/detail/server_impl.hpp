#pragma once
#ifndef RW_INSIDE_HTTP  // defined for rw_http and its tests alone (cmake/modules.cmake)
#error "http/detail/ is private to src/http: include the module's public headers instead"
#endif
// The state one server shares between its listener, its connections and its life cycle. Inside
// http/ only: it brings Asio, which the rest of the program never sees.
#include <utility>  // before Asio: Boost 1.74 with C++23 needs std::exchange declared first

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/failure_throttle.hpp"
#include "http/detail/worker_pool.hpp"
#include "http/server.hpp"

namespace rw::http {

class Connection;

struct Server::Impl {
  Impl(std::string host, std::int64_t port, Handler handler, ServerOptions options);

  // I/O thread only.
  void Accept();
  // After an accept error: waits a little longer each time, then accepts again.
  void BackOff(const boost::system::error_code& ec);
  // After an exception escaped a handler: accepts again unless an accept or its retry is pending,
  // so that no failure leaves the port without a listener.
  void ResumeAccepting();
  // A connection or a handler ran out of memory or another resource of the system: one line now
  // and then. Any thread.
  void NoteExhaustion(std::string_view what) noexcept;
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
  bool acceptPending = false;  // an accept, or the timer of its retry, is under way
  std::chrono::milliseconds acceptBackoff{0};
  FailureThrottle acceptErrors{DefaultMaxLogLines};

  std::mutex exhaustionMutex;
  FailureThrottle exhaustion{DefaultMaxLogLines};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> acceptRetry;
  // Declared last: destroyed (and joined) first, while the I/O context its tasks post to still exists.
  WorkerPool workers;
};

// Hands `work` (copied, so that nothing is lost to a failed attempt) to the I/O thread from another
// thread. Out of memory for the hand-over, it tries again every 10 ms until it gets through or
// `giveUp()` says so; false then.
template <class Work, class GiveUp>
bool PostPersistently(boost::asio::io_context& io, const Work& work, GiveUp&& giveUp) {
  for (;;) {
    try {
      boost::asio::post(io, work);
      return true;
    } catch (...) {
    }
    if (giveUp()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// "listen tcp ..." errors, as the caller logs them.
Result<boost::asio::ip::tcp::acceptor> Listen(boost::asio::io_context& io, const std::string& host, std::int64_t port,
                                              const std::string& address);

}  // namespace rw::http
