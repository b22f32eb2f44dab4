// The server when the system runs short: no thread to be had (under an address-space limit no
// thread stack can be mapped), no descriptor for a new connection. The limits are the process's
// own, so each case runs in a child of its own. Nothing here waits a fixed time: each case waits
// for what the server does, however long a busy machine makes it take.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "http/detail/worker_pool.hpp"
#include "http/server.hpp"
#include "logging/output.hpp"
#include "support/eventually.hpp"

namespace rw::http {
namespace {

using namespace std::chrono_literals;

// The sanitizer runtimes cannot live under an address-space limit: the cases that set one are the
// plain build's alone (left out of the others, rather than skipped in them).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RW_LIMITS_ADDRESS_SPACE 0
#else
#define RW_LIMITS_ADDRESS_SPACE 1
#endif

// The lines logged while it lives (the death test holds standard error itself).
class LogLines : public logging::Sink {
 public:
  static std::shared_ptr<LogLines> Install() {
    auto lines = std::make_shared<LogLines>();
    logging::ClearOutputs();
    logging::AddOutput(logging::Output{logging::Level::Trace, logging::Layout::Text, lines, false});
    return lines;
  }
  Status Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    text_ += line;
    return {};
  }
  std::size_t Count(std::string_view needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

#if RW_LIMITS_ADDRESS_SPACE
// Leaves room for small allocations but none for a thread's stack.
bool LimitAddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) {
      const rlim_t size = std::stoull(line.substr(7)) * 1024;
      const rlimit limit{size + 2 * 1024 * 1024, RLIM_INFINITY};
      return setrlimit(RLIMIT_AS, &limit) == 0;
    }
  }
  return false;
}

void LiftLimit() {
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &none);
}

// Exit codes say which step went wrong.
[[noreturn]] void WithoutAnyThread() {
  if (!LimitAddressSpace()) std::_Exit(3);
  {
    const auto log = LogLines::Install();
    WorkerPool pool(4, ":8080");  // not even the reserve thread starts
    bool ran = false;
    if (pool.Run([&] { ran = true; })) std::_Exit(4);  // refused, rather than queued for ever
    if (pool.Run([&] { ran = true; })) std::_Exit(5);
    LiftLimit();
    std::promise<void> done;
    if (!pool.Run([&] { done.set_value(); })) std::_Exit(6);  // threads can be had again
    if (done.get_future().wait_for(rw::testing::kPatience) != std::future_status::ready) std::_Exit(7);
    if (ran) std::_Exit(8);
    // The failure is logged once, not per request.
    if (log->Count("http: cannot start a handler thread for :8080: Resource temporarily unavailable") != 1) {
      std::_Exit(9);
    }
  }
  std::_Exit(0);
}

TEST(WorkerPool, WithoutAnyThreadATaskIsRefusedAndTheFailureLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no thread stacks kept for reuse
  EXPECT_EXIT(WithoutAnyThread(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void WithTheReserveOnly() {
  {
    const auto log = LogLines::Install();
    WorkerPool pool(4, ":8080");  // the reserve thread starts with the pool
    if (!LimitAddressSpace()) std::_Exit(3);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> first, second;
    if (!pool.Run([&] {
          released.wait();
          first.set_value();
        })) {
      std::_Exit(4);
    }
    // No second thread: queued for the reserve, not refused.
    if (!pool.Run([&] { second.set_value(); })) std::_Exit(5);
    release.set_value();
    if (second.get_future().wait_for(rw::testing::kPatience) != std::future_status::ready) std::_Exit(6);
    if (log->Count("http: cannot start a handler thread for :8080") != 1) std::_Exit(7);
  }
  std::_Exit(0);
}

TEST(WorkerPool, WithTheReserveThreadATaskWaitsForItInsteadOfBeingRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no thread stacks kept for reuse
  EXPECT_EXIT(WithTheReserveOnly(), ::testing::ExitedWithCode(0), "");
}
#endif  // RW_LIMITS_ADDRESS_SPACE

// UndefinedBehaviorSanitizer checks an object's type by reading it through a pipe: with no
// descriptor left it reports a sound object as bad ("invalid vptr"). The out-of-descriptor cases
// are the other builds' alone, as the end-to-end one is the plain build's.
#ifndef RW_SANITIZE_UNDEFINED
// Descriptors in use right now.
rlim_t OpenDescriptors() {
  rlim_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the directory's own, open while it was listed
}

// Leaves no descriptor free: the next one the process asks for fails with EMFILE.
bool NoDescriptorLeft() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = OpenDescriptors();
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A TCP socket towards the server's port, made now and connected later (by then no descriptor
// could be had for it).
struct Client {
  Client() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {}
  bool Connect(int port) const {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Sends a request and reads until the end of its answer's header, or of the stream ("" then).
  std::string Ask() const {
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
    return ReadUntil("\r\n\r\n");
  }
  // True once the server has closed the connection (nothing else arrives on an idle one).
  bool Closed() const {
    char byte = 0;
    return Readable() && ::recv(fd, &byte, 1, 0) <= 0;
  }
  std::string ReadUntil(std::string_view end) const {
    std::string got;
    char buf[4096];
    while (got.find(end) == std::string::npos) {
      if (!Readable()) return "";
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool Readable() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(rw::testing::kPatience).count())) > 0;
  }
  int fd;
};

// Out of descriptors, each failed accept closes the connection that has waited on its client the
// longest, whose descriptor the next accept hands to the newcomer. Two newcomers with two idle
// connections ahead of them make at least two failures alike; each shows (an idle connection
// closed) and is over (its newcomer answered, by a retry that comes after the failure's log line)
// before the log is read, so one line means the later failure was throttled, not yet to come.
[[noreturn]] void NewcomersTakeTheDescriptorsOfTheLongestWaiting() {
  const auto log = LogLines::Install();
  Server server("", 0, [](Response& response, Request&) { response.body = "ok"; });
  auto serving = std::async(std::launch::async, [&] { return server.ListenAndServe(); });
  const int port = server.WaitListening(rw::testing::kPatience);
  if (port == 0) std::_Exit(3);
  const Client idle[2], newcomer[2];  // every descriptor taken while there is room
  for (const Client& c : idle) {
    if (!c.Connect(port) || !c.Ask().starts_with("HTTP/1.1 200 OK")) std::_Exit(4);
  }
  if (!NoDescriptorLeft()) std::_Exit(5);
  // Completed by the kernel; the server's accepts find no descriptor until an idle one is closed.
  for (const Client& c : newcomer) {
    if (!c.Connect(port)) std::_Exit(6);
  }
  for (const Client& c : newcomer) {
    if (!c.Ask().starts_with("HTTP/1.1 200 OK")) std::_Exit(7);
  }
  for (const Client& c : idle) {
    if (!c.Closed()) std::_Exit(8);
  }
  if (log->Count("http: Accept error: Too many open files; retrying in 5ms") != 1) std::_Exit(9);
  if (log->Count("http: Accept error") != 1) std::_Exit(10);  // the later failures alike are throttled
  (void)server.Shutdown(std::chrono::steady_clock::now() + 5s);
  if (serving.wait_for(rw::testing::kPatience) != std::future_status::ready) std::_Exit(11);
  std::_Exit(0);
}

TEST(Listener, OutOfDescriptorsANewcomerTakesTheLongestWaitingConnectionsAndTheFailureIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NewcomersTakeTheDescriptorsOfTheLongestWaiting(), ::testing::ExitedWithCode(0), "");
}

// With nothing to close, the listener backs off again and again; a shut-down ends that.
[[noreturn]] void ShutDownWhileBackingOff() {
  const auto log = LogLines::Install();
  Server server("", 0, [](Response&, Request&) {});
  auto serving = std::async(std::launch::async, [&] { return server.ListenAndServe(); });
  const int port = server.WaitListening(rw::testing::kPatience);
  if (port == 0) std::_Exit(3);
  const Client client;  // taken while there is room
  if (!NoDescriptorLeft()) std::_Exit(4);
  // Completed by the kernel; the server's accept finds no descriptor and backs off, again and again.
  if (!client.Connect(port)) std::_Exit(5);
  if (!rw::testing::Eventually([&] { return log->Count("http: Accept error: Too many open files") == 1; })) {
    std::_Exit(6);
  }
  (void)server.Shutdown(std::chrono::steady_clock::now() + 5s);
  // The back-off was cancelled, and that ends the serving.
  if (serving.wait_for(rw::testing::kPatience) != std::future_status::ready) std::_Exit(7);
  if (!errors::Is(serving.get(), ErrServerClosed)) std::_Exit(8);
  std::_Exit(0);
}

TEST(Listener, OutOfDescriptorsAShutDownEndsTheBackOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShutDownWhileBackingOff(), ::testing::ExitedWithCode(0), "");
}
#endif  // RW_SANITIZE_UNDEFINED

}  // namespace
}  // namespace rw::http
