/*
 * Runs an HTTP server on its own thread and returns the function that stops it. That function
 * shares ownership of the server and its thread, so they live as long as a copy of it does;
 * dropping the last copy uncalled also stops them, with a deadline that is already due. The wait
 * group is counted up before the thread starts and down when serving ends.
 */
#include "async/server_runner.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

#include "logging/log.hpp"

namespace rw::async {
namespace {

// A server and the thread that serves it; whoever holds the last reference ends both.
struct RunningServer {
  RunningServer(std::string_view host, std::int64_t port, http::Handler handler, const ServerLimits& limits)
      : server(std::string(host), port, std::move(handler), Options(limits)) {}

  ~RunningServer() {
    if (!serving.joinable()) return;
    (void)server.Shutdown(std::chrono::steady_clock::now());
    serving.join();
  }

  static http::ServerOptions Options(const ServerLimits& limits) {
    http::ServerOptions options = limits.bounds;
    options.readHeaderTimeout = limits.readHeaderTimeout;
    return options;
  }

  http::Server server;
  std::mutex joining;  // the shut-down function may be called from several threads
  std::thread serving;
};

}  // namespace

ShutdownFunc StartServer(WaitGroup& wg, std::string_view host, std::int64_t port, http::Handler handler,
                         ServerLimits limits) {
  const std::string address = fmt::format("{}:{}", host, port);
  LOG_INFO("HTTP interface starting on {}", address);
  auto running = std::make_shared<RunningServer>(host, port, std::move(handler), limits);
  wg.Add(1);
  // Captures a plain pointer: with a shared one the last reference could fall on this thread,
  // which would then join itself. wg must outlive the thread.
  running->serving = std::thread([server = &running->server, &wg] {
    const Error err = server->ListenAndServe();
    if (!errors::Is(err, http::ErrServerClosed)) LOG_ERROR_ERR(err, "http server stopped unexpectedly");
    LOG_INFO_ERR(err, "http server stopped");
    wg.Done();
  });

  return [running, timeout = limits.shutdownTimeout] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (auto st = running->server.Shutdown(deadline); !st)
      LOG_INFO("http server shutdown error: {}", st.error().Text());
    {
      // Listening has stopped, so the serving thread ends at once.
      std::lock_guard lock(running->joining);
      // A second call finds the thread already joined and skips this.
      if (running->serving.joinable()) running->serving.join();
    }
    LOG_INFO("http server shutdown complete");
  };
}

}  // namespace rw::async
