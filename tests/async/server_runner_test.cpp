#include "async/server_runner.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/eventually.hpp"
#include "support/raw_http.hpp"

namespace rw::async {
namespace {

using namespace std::chrono_literals;
using rw::testing::kPatience;
using rw::testing::RawConnection;
using rw::testing::ReservedPort;

// Log lines go to standard error before logging is set up, and to standard output after; a test
// reads both.
class LogCapture {
 public:
  LogCapture() {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
  }
  std::string Take() {
    std::string out = ::testing::internal::GetCapturedStderr();
    out += ::testing::internal::GetCapturedStdout();
    return out;
  }
};

int Count(const std::string& text, std::string_view needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// A socket listening on every IPv4 address, on a port the kernel picked (`port`): no server can
// listen there as well.
int Listening(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) return -1;
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return listener;
}

// Waits for the wait group in a helper thread, so that a failing test cannot hang.
bool WaitFor(WaitGroup& wg, std::chrono::seconds limit = kPatience) {
  auto done = std::async(std::launch::async, [&wg] { wg.Wait(); });
  return done.wait_for(limit) == std::future_status::ready;
}

// Listening starts in the serving thread, a moment after StartServer returned.
std::unique_ptr<RawConnection> Connect(int port) {
  std::unique_ptr<RawConnection> c;
  if (!rw::testing::Eventually([&] { return (c = std::make_unique<RawConnection>(port))->Connected(); }))
    return nullptr;
  return c;
}

bool Answers(int port, std::string_view path) {
  auto c = Connect(port);
  if (!c) return false;
  c->Send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", path));
  return c->ReadResponse().has_value();
}

TEST(StartServer, PortInUseIsLoggedAndTheProgramGoesOn) {
  int port = 0;
  const int listener = Listening(port);
  ASSERT_GE(listener, 0);

  WaitGroup wg;
  LogCapture capture;
  auto shutdown = StartServer(wg, "", port, [](http::Response&, http::Request&) {});
  const bool ended = WaitFor(wg);  // the serving thread ends by itself
  shutdown();
  const std::string log = capture.Take();
  ::close(listener);

  EXPECT_TRUE(ended);
  const std::string bindError = fmt::format("listen tcp :{}: bind: address already in use", port);
  EXPECT_EQ(Count(log, fmt::format("HTTP interface starting on :{}", port)), 1) << log;
  EXPECT_EQ(Count(log, "http server stopped unexpectedly"), 1) << log;
  EXPECT_EQ(Count(log, "http server stopped"), 2) << log;
  EXPECT_EQ(Count(log, bindError), 2) << log;
  EXPECT_EQ(Count(log, "http server shutdown complete"), 1) << log;
  EXPECT_EQ(Count(log, "shutdown error"), 0) << log;
}

// Whether the serving thread has begun to listen by then or not (which the test cannot choose), a
// shut-down right after the start ends the serving cleanly; that a shut-down before listening means
// never listening, the server's own test shows (ShutdownBeforeListeningMeansNeverListening).
TEST(StartServer, ShutdownRightAfterStartEndsTheServingCleanly) {
  const ReservedPort reserved;
  const int port = reserved.Port();
  WaitGroup wg;
  LogCapture capture;
  auto shutdown = StartServer(wg, "", port, [](http::Response&, http::Request&) {});
  shutdown();
  const bool ended = WaitFor(wg);
  const std::string log = capture.Take();
  EXPECT_TRUE(ended);
  EXPECT_EQ(Count(log, "http server stopped unexpectedly"), 0) << log;
  EXPECT_EQ(Count(log, "http server stopped"), 1) << log;
  EXPECT_EQ(Count(log, "http: Server closed"), 1) << log;
  EXPECT_EQ(Count(log, "http server shutdown complete"), 1) << log;
  EXPECT_FALSE(RawConnection(port).Connected());
}

TEST(StartServer, ShutdownLetsASlowRequestFinish) {
  WaitGroup wg;
  const ReservedPort reserved;
  const int port = reserved.Port();
  std::promise<void> started, release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  // The slow request ends when the test lets it; waiting for the deadline instead would take a minute.
  auto shutdown = StartServer(
      wg, "", port,
      [&](http::Response& response, http::Request& request) {
        if (request.path == "/slow") {
          started.set_value();
          released.wait_for(kPatience);
          finished = true;
        }
        response.body = "done";
      },
      ServerLimits{.shutdownTimeout = 60s});
  ASSERT_TRUE(Answers(port, "/fast"));
  RawConnection slow(port);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started.get_future().wait_for(kPatience), std::future_status::ready);

  LogCapture capture;
  const auto begin = std::chrono::steady_clock::now();
  std::atomic<bool> finishedFirst{false};
  auto shuttingDown = std::async(std::launch::async, [&] {
    shutdown();
    finishedFirst = finished.load();
  });
  // Listening stops as the shut-down begins, while the slow request is still held.
  EXPECT_TRUE(rw::testing::Eventually([&] { return !RawConnection(port).Connected(); }));
  release.set_value();
  auto answer = slow.ReadResponse();
  EXPECT_EQ(shuttingDown.wait_for(kPatience), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - begin;
  const bool ended = WaitFor(wg);
  const std::string log = capture.Take();

  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ends_with("\r\n\r\ndone"));
  EXPECT_TRUE(finishedFirst) << "the shut-down returns once the slow answer is out";
  EXPECT_LT(took, 30s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(Count(log, "http server stopped unexpectedly"), 0) << log;
  EXPECT_EQ(Count(log, "shutdown error"), 0) << log;
  EXPECT_EQ(Count(log, "http server shutdown complete"), 1) << log;
}

TEST(StartServer, ShutdownGivesUpAfterItsTimeLimit) {
  WaitGroup wg;
  const ReservedPort reserved;
  const int port = reserved.Port();
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto shutdown = StartServer(
      wg, "", port,
      [&started, released](http::Response&, http::Request&) {
        started.set_value();
        released.wait_for(10s);
      },
      ServerLimits{std::chrono::seconds(10), 300ms});
  auto slow = Connect(port);
  ASSERT_TRUE(slow);
  slow->Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started.get_future().wait_for(kPatience), std::future_status::ready);
  LogCapture capture;
  shutdown();
  const std::string log = capture.Take();
  release.set_value();
  EXPECT_TRUE(WaitFor(wg));
  EXPECT_EQ(Count(log, "http server shutdown error: context deadline exceeded"), 1) << log;
  EXPECT_EQ(Count(log, "http server shutdown complete"), 1) << log;
}

// The header limit given to StartServer reaches the server: a client that dribbles its header is
// cut off once it has passed. The default of 10 s is a setting and is checked as one; the server's
// own tests cover the timer.
TEST(StartServer, ADribblingClientIsCutOffAtTheHeaderLimit) {
  EXPECT_EQ(ServerLimits{}.readHeaderTimeout, std::chrono::seconds(10));
  constexpr auto kLimit = 300ms;
  WaitGroup wg;
  const ReservedPort reserved;
  const int port = reserved.Port();
  auto shutdown = StartServer(
      wg, "", port, [](http::Response&, http::Request&) {}, ServerLimits{.readHeaderTimeout = kLimit});
  ASSERT_TRUE(Answers(port, "/warm-up"));
  RawConnection c(port);
  const auto start = std::chrono::steady_clock::now();
  const std::string header = "GET /x HTTP/1.1\r\nHost: x\r\nX-Dribble: " + std::string(100, 'a');
  bool cut = false;
  for (std::size_t i = 0; i < header.size() && !cut; ++i) {
    cut = !c.Send(header.substr(i, 1)) || c.WaitClosed(100ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(cut || c.WaitClosed(30s));
  EXPECT_GE(elapsed, kLimit) << "the timer starts with the first byte";
  EXPECT_EQ(c.Pending(), "");  // cut off without an answer
  shutdown();
  EXPECT_TRUE(WaitFor(wg));
}

}  // namespace
}  // namespace rw::async
