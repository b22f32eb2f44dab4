#include "async/server_runner.hpp"

#include <fmt/format.h>

#include <memory>
#include <thread>

#include "http/server.hpp"
#include "logging/log.hpp"

namespace rw::async {

ShutdownFunc StartServer(WaitGroup& wg, std::string_view host, std::int64_t port, http::Handler handler,
                         ServerLimits limits) {
  const std::string address = fmt::format("{}:{}", host, port);
  LOG_INFO("HTTP interface starting on {}", address);
  auto server = std::make_shared<http::Server>(std::string(host), port, std::move(handler),
                                               http::ServerOptions{limits.readHeaderTimeout});
  wg.Add(1);
  std::thread([serving = server, &wg]() mutable {
    // The server is let go before the wait group is released, so nothing of it outlives the wait.
    const Error err = serving->ListenAndServe();
    serving.reset();
    if (!errors::Is(err, http::ErrServerClosed)) LOG_ERROR_ERR(err, "http server stopped unexpectedly");
    LOG_INFO_ERR(err, "http server stopped");
    wg.Done();
  }).detach();

  return [server, timeout = limits.shutdownTimeout] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (auto st = server->Shutdown(deadline); !st) LOG_INFO("http server shutdown error: {}", st.error().Text());
    LOG_INFO("http server shutdown complete");
  };
}

}  // namespace rw::async
