#include "http/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/threads.hpp"

namespace rw::http {
namespace {

using namespace std::chrono_literals;
using rw::testing::Eventually;
using rw::testing::kPatience;
using rw::testing::RawConnection;

// A gate that handlers wait at until the test opens it (at the latest after 10 s).
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    server_ = std::make_unique<Server>(
        "", 0, [this](Response& r, Request& q) { Handle(r, q); }, options);
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    port_ = server_->WaitListening(kPatience);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    gate_.Open();
    if (server_) {
      (void)server_->Shutdown(std::chrono::steady_clock::now() + 5s);
      serving_.wait();
      server_.reset();
    }
  }

  // The status line of a GET of `path` on a new connection ("" without an answer).
  std::string StatusLine(std::string_view path) {
    RawConnection c(port_);
    c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n\r\n", path));
    const auto r = c.ReadResponse();
    return r ? r->substr(0, r->find("\r\n")) : "";
  }

  void Handle(Response& response, Request& request) {
    ++handled_;
    if (request.path == "/slow") {
      if (!startedOnce_.exchange(true)) started_.set_value();
      gate_.Pass();
    }
    if (request.path == "/throw") throw std::runtime_error("boom");
    response.headers.Set("X-Path", request.path);
    response.body = request.method + " " + request.path + " " + request.body;
    ++finished_;
  }

  // Returns once the server's header time limit has cut off a connection that began its header
  // now. Timers end in the order of their deadlines, so any time limit that ran on an older
  // connection has ended by then too: what still answers afterwards was not timed.
  void WaitOutTheHeaderLimit() {
    RawConnection control(port_);
    ASSERT_TRUE(control.Send("GET /control HTTP/1.1\r\n"));
    ASSERT_TRUE(control.WaitClosed(kPatience));
  }

  std::unique_ptr<Server> server_;
  std::future<Error> serving_;
  int port_ = 0;
  Gate gate_;
  std::promise<void> started_;
  std::atomic<bool> startedOnce_{false};
  std::atomic<int> handled_{0};
  std::atomic<int> finished_{0};
};

TEST_F(ServerTest, KeepAliveAndPipelinedRequestsOnOneConnection) {
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(
      c.Send("GET /a?q=1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"));
  auto first = c.ReadResponse();
  auto second = c.ReadResponse();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *first;
  EXPECT_NE(first->find("\r\nDate: "), std::string::npos);
  EXPECT_NE(first->find("\r\nContent-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(first->find("\r\nX-Path: /a\r\n"), std::string::npos);
  EXPECT_TRUE(first->ends_with("\r\n\r\nGET /a "));
  EXPECT_TRUE(second->ends_with("\r\n\r\nPOST /b body"));
  ASSERT_TRUE(c.Send("HEAD /c HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.ReadResponse(kPatience, true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("\r\nContent-Length: 8\r\n"), std::string::npos);
  // The connection stays open, and the next bytes on it are the next answer's: no body came.
  ASSERT_TRUE(c.Send("GET /d HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto next = c.ReadResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *next;
  EXPECT_TRUE(next->ends_with("\r\n\r\nGET /d "));
}

TEST_F(ServerTest, HttpOneZeroClosesUnlessAskedToKeepAlive) {
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /a HTTP/1.0\r\n\r\n"));
  auto r = c.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(c.WaitClosed(kPatience));
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndTheConnectionClosed) {
  Start();
  struct Case {
    std::string request;
    std::string statusLine;
  };
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/3.0\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"GET /x HTTP/1.x\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nX: " + std::string(1100000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET /x HTTP/1.1\r\nHost: a\r\n" +
           [] {
             std::string fields;
             for (int i = 0; i < 5000; ++i) fields += "X-F: v\r\n";
             return fields;
           }() +
           "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 20000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "HTTP/1.1 400 Bad Request"},  // TLS hello
      // Framings the parser would not read as the sender meant: the body, a request of its own
      // here, must never be handled as the connection's next request.
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\nGET /y HTTP/1.1\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request.substr(0, 60));
    RawConnection c(port_);
    ASSERT_TRUE(c.Connected());
    c.Send(k.request);
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->substr(0, r->find("\r\n")), k.statusLine);
    EXPECT_NE(r->find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(c.WaitClosed(kPatience));
  }
  EXPECT_EQ(handled_, 0);
  EXPECT_EQ(StatusLine("/ok"), "HTTP/1.1 200 OK");  // the server still serves after all that
}

// Beast throws for a field over 64 KiB, whatever the header limit: under a limit that lets such a
// field through, the exception still ends only that connection, with 431.
TEST_F(ServerTest, AFieldBeastCannotHoldIsRefusedUnderALargeHeaderLimit) {
  ServerOptions options;
  options.maxHeaderBytes = 1 << 20;
  Start(options);
  RawConnection c(port_);
  c.Send("GET /x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n");
  auto r = c.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->substr(0, r->find("\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(c.WaitClosed(kPatience));
  EXPECT_EQ(StatusLine("/ok"), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, HeaderTimeLimitCutsOffADribblingClient) {
  ServerOptions options;
  options.readHeaderTimeout = 1s;
  Start(options);
  RawConnection c(port_);
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  for (const char ch : std::string("GET /x HTTP/1.1\r\nHost: a\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")) {
    if (!c.Send(std::string(1, ch)) || c.WaitClosed(100ms)) {
      cut = true;
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(cut || c.WaitClosed(30s));
  EXPECT_GE(elapsed, 1s) << "the timer starts with the first byte";
  EXPECT_EQ(c.Pending(), "");  // cut off without an answer
  EXPECT_EQ(handled_, 0);
}

TEST_F(ServerTest, OnlyTheHeaderIsTimed) {
  ServerOptions options;
  options.readHeaderTimeout = 500ms;
  Start(options);
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.ReadResponse());
  // An idle keep-alive connection waits as long as it likes...
  WaitOutTheHeaderLimit();
  ASSERT_TRUE(c.Send("POST /b HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  const auto interim = c.ReadResponse();  // the header is in
  ASSERT_TRUE(interim) << "the idle connection was closed";
  EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
  // ...and so does a body that arrives slowly after its header.
  WaitOutTheHeaderLimit();
  ASSERT_TRUE(c.Send("xyz"));
  auto r = c.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ends_with("POST /b xyz"));
}

TEST_F(ServerTest, ASlowHandlerDoesNotHoldUpOtherConnections) {
  Start();
  RawConnection slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started_.get_future().wait_for(kPatience), std::future_status::ready);
  for (int i = 0; i < 3; ++i) {
    RawConnection fast(port_);
    fast.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(fast.ReadResponse());
  }
  gate_.Open();
  EXPECT_TRUE(slow.ReadResponse());
}

TEST_F(ServerTest, AtTheConnectionLimitTheLongestWaitingConnectionMakesRoom) {
  ServerOptions options;
  options.maxConnections = 2;
  Start(options);
  RawConnection oldest(port_);
  ASSERT_TRUE(oldest.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(oldest.ReadResponse());  // now idle
  std::this_thread::sleep_for(50ms);
  RawConnection half(port_);
  ASSERT_TRUE(half.Send("GET /b HTTP/1.1\r\n"));  // still sending its header
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(StatusLine("/fresh"), "HTTP/1.1 200 OK");
  EXPECT_TRUE(oldest.WaitClosed(kPatience));
  // The half-sent request kept its place and can still finish.
  ASSERT_TRUE(half.Send("Host: x\r\n\r\n"));
  EXPECT_TRUE(half.ReadResponse());
}

TEST_F(ServerTest, ShutdownClosesHalfSentRequestsAtOnce) {
  Start();
  RawConnection header(port_);
  ASSERT_TRUE(header.Send("GET /a HTTP/1.1\r\nHost: x\r\nX-Half: "));
  RawConnection body(port_);
  ASSERT_TRUE(body.Send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  std::this_thread::sleep_for(100ms);
  // Waiting for the half-sent requests would take the whole minute of the deadline.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(server_->Shutdown(std::chrono::steady_clock::now() + 60s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_TRUE(header.WaitClosed(kPatience));
  EXPECT_TRUE(body.WaitClosed(kPatience));
}

// A request beyond the handler threads waits for a free one (worker_pool_test.cpp shows the wait
// itself): three slow requests on two threads are all answered once the handlers may go on, and
// the server started no third thread (handler threads stay, so one started at any time would be
// counted at the end).
TEST_F(ServerTest, HandlersRunOnAtMostTheConfiguredThreads) {
  ServerOptions options;
  options.maxHandlerThreads = 2;
  Start(options);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    slow.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(Eventually([&] { return handled_ >= 2; }));
  const std::size_t threads = rw::testing::ThreadCount();
  gate_.Open();
  for (auto& c : slow) EXPECT_TRUE(c->ReadResponse());
  EXPECT_EQ(handled_, 3);
  EXPECT_EQ(rw::testing::ThreadCount(), threads);
}

TEST_F(ServerTest, AThrowingHandlerGivesServerError) {
  Start();
  EXPECT_EQ(StatusLine("/throw"), "HTTP/1.1 500 Internal Server Error");
}

TEST_F(ServerTest, GracefulShutdownLetsTheRequestInProgressFinish) {
  Start();
  RawConnection idle(port_);
  idle.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.ReadResponse());
  RawConnection slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started_.get_future().wait_for(kPatience), std::future_status::ready);

  std::atomic<bool> slowFinishedFirst{false};
  auto shutdown = std::async(std::launch::async, [this, &slowFinishedFirst] {
    auto st = server_->Shutdown(std::chrono::steady_clock::now() + kPatience);
    slowFinishedFirst = finished_ == 2;
    return st;
  });
  EXPECT_EQ(serving_.wait_for(kPatience), std::future_status::ready);  // listening stops at once
  EXPECT_TRUE(errors::Is(serving_.get(), ErrServerClosed));
  EXPECT_TRUE(idle.WaitClosed(kPatience));         // idle connections are closed
  EXPECT_FALSE(RawConnection(port_).Connected());  // new ones are refused

  gate_.Open();
  auto r = slow.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ends_with("GET /slow "));
  EXPECT_NE(r->find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_TRUE(shutdown.get().has_value());
  EXPECT_TRUE(slowFinishedFirst) << "the shut-down waits for the slow answer";
  server_.reset();
}

TEST_F(ServerTest, ShutdownGivesUpAtItsDeadline) {
  Start();
  RawConnection slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(started_.get_future().wait_for(kPatience), std::future_status::ready);
  const auto result = server_->Shutdown(std::chrono::steady_clock::now() + 300ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "context deadline exceeded");
  gate_.Open();
  EXPECT_TRUE(slow.ReadResponse());  // the connection ends by itself
}

TEST(Server, ShutdownBeforeListeningMeansNeverListening) {
  Server server("", 0, [](Response&, Request&) {});
  EXPECT_TRUE(server.Shutdown(std::chrono::steady_clock::now() + 1s).has_value());
  const Error err = server.ListenAndServe();
  EXPECT_TRUE(errors::Is(err, ErrServerClosed));
  EXPECT_EQ(err.Text(), "http: Server closed");
}

TEST(Server, ListeningFailures) {
  Server first("", 0, [](Response&, Request&) {});
  auto serving = std::async(std::launch::async, [&] { return first.ListenAndServe(); });
  const int port = first.WaitListening(kPatience);
  ASSERT_GT(port, 0);

  Server second("", port, [](Response&, Request&) {});
  EXPECT_EQ(second.ListenAndServe().Text(), fmt::format("listen tcp :{}: bind: address already in use", port));
  Server outOfRange("", 70000, [](Response&, Request&) {});
  EXPECT_EQ(outOfRange.ListenAndServe().Text(), "listen tcp: address 70000: invalid port");
  Server negative("", -1, [](Response&, Request&) {});
  EXPECT_EQ(negative.ListenAndServe().Text(), "listen tcp: address -1: invalid port");
  // Shutting down a server that never listened returns at once.
  EXPECT_TRUE(second.Shutdown(std::chrono::steady_clock::now() + 1s).has_value());

  EXPECT_TRUE(first.Shutdown(std::chrono::steady_clock::now() + 1s).has_value());
  EXPECT_TRUE(errors::Is(serving.get(), ErrServerClosed));
}

TEST_F(ServerTest, CurlPostWithExpectContinue) {
  Start();
  const std::string body(5000, 'b');
  const std::string cmd = fmt::format(
      "curl -s -m 10 -o /dev/null -w '%{{http_code}}' -H 'Expect: 100-continue' --data-binary '{}' "
      "http://127.0.0.1:{}/upload",
      body, port_);
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[16] = {};
  const std::size_t n = std::fread(out, 1, sizeof out - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(out, n), "200");
  EXPECT_EQ(handled_, 1);
}

}  // namespace
}  // namespace rw::http
