#pragma once
// A server on a free port of every address, serving on a thread of its own from construction until
// the object goes; tests ask it through Port().
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "http/server.hpp"
#include "support/eventually.hpp"

namespace rw::testing {

class ServingServer {
 public:
  explicit ServingServer(http::Handler handler, http::ServerOptions options = {})
      : server_("", 0, std::move(handler), options),
        serving_(std::async(std::launch::async, [this] { return server_.ListenAndServe(); })),
        port_(server_.WaitListening(kPatience)) {}
  ~ServingServer() {
    (void)server_.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    serving_.wait();
  }
  ServingServer(const ServingServer&) = delete;
  ServingServer& operator=(const ServingServer&) = delete;

  // 0 when the server did not start listening in time.
  int Port() const noexcept { return port_; }

 private:
  http::Server server_;
  std::future<Error> serving_;
  int port_;
};

}  // namespace rw::testing
