#pragma once
// Serves one HTTP handler on one address in a background thread counted in the wait group, and
// hands back the function that shuts it down gracefully.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/wait_group.hpp"
#include "http/message.hpp"
#include "http/server.hpp"

namespace rw::async {

using ShutdownFunc = std::function<void()>;

struct ServerLimits {
  std::chrono::nanoseconds readHeaderTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds shutdownTimeout = std::chrono::seconds(10);
  // Connections, handler threads, header and body sizes; see http::ServerOptions for the defaults.
  http::ServerOptions bounds{};
};

// Listening starts in the serving thread after the return; a listening failure is logged there and
// not reported to the caller. The shut-down function returns once the shut-down has finished or
// its time limit has passed, and the serving thread has been joined. The server itself (its I/O
// and handler threads) ends with the last copy of the shut-down function; dropping every copy
// without calling it shuts the server down at once.
ShutdownFunc StartServer(WaitGroup& wg, std::string_view host, std::int64_t port, http::Handler handler,
                         ServerLimits limits = {});

}  // namespace rw::async
