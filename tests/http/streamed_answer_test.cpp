// Answers whose body comes in pieces from a source: chunked on HTTP/1.1, up to the close on
// HTTP/1.0, the header alone for HEAD, and a failure after the header that the client can tell
// from a complete answer.
#include <errno.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "http/server.hpp"
#include "support/command.hpp"
#include "support/raw_http.hpp"
#include "support/serving.hpp"

namespace rw::http {
namespace {

using namespace std::chrono_literals;
using rw::testing::RawConnection;

// Piece i is `size` copies of the letter 'a' + i % 26 and a line feed.
std::string Piece(int i, std::size_t size) { return std::string(size, static_cast<char>('a' + i % 26)) + "\n"; }

std::string Body(int pieces, std::size_t size) {
  std::string body;
  for (int i = 0; i < pieces; ++i) body += Piece(i, size);
  return body;
}

// What the sources of one test did, read by the test thread.
struct Counts {
  std::atomic<int> pieces{0};
  std::atomic<int> alive{0};
};

class CountingSource : public BodySource {
 public:
  CountingSource(Counts& counts, int pieces, std::size_t size, int failAt)
      : counts_(counts), pieces_(pieces), size_(size), failAt_(failAt) {
    ++counts_.alive;
  }
  ~CountingSource() override { --counts_.alive; }

  Result<bool> Next(std::string& out) override {
    ++counts_.pieces;
    if (next_ == failAt_) return Fail(Error("the source broke"));
    out += Piece(next_++, size_);
    return next_ < pieces_;
  }

 private:
  Counts& counts_;
  const int pieces_;
  const std::size_t size_;
  const int failAt_;
  int next_ = 1;  // piece 0 is the handler's
};

// "/stream?PIECES&SIZE[&FAILAT]" answers in pieces; any other path answers "plain" whole.
class StreamedAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<rw::testing::ServingServer>([this](Response& r, Request& q) { Handle(r, q); });
    port_ = server_->Port();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override { server_.reset(); }

  void Handle(Response& response, Request& request) {
    if (request.path != "/stream") {
      response.body = "plain";
      return;
    }
    int pieces = 0, failAt = -1;
    std::size_t size = 0;
    std::sscanf(request.query.c_str(), "%d&%zu&%d", &pieces, &size, &failAt);
    response.headers.Set("Content-Type", "text/plain");
    response.body = Piece(0, size);
    response.source = std::make_unique<CountingSource>(counts_, pieces, size, failAt);
  }

  // Waits until `done` holds, at most 5 s.
  template <class Done>
  bool Eventually(Done done) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  std::unique_ptr<rw::testing::ServingServer> server_;
  int port_ = 0;
  Counts counts_;
};

TEST_F(StreamedAnswer, ManyPiecesArriveWholeAndTheConnectionStaysOpen) {
  RawConnection c(port_);
  // Pipelined behind the streamed answer: it is read only once that answer is out.
  c.Send("GET /stream?200&1000 HTTP/1.1\r\nHost: a\r\n\r\nGET /next HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto r = c.ReadResponse();
  ASSERT_TRUE(r);
  const std::size_t end = r->find("\r\n\r\n");
  const std::string head = r->substr(0, end + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(r->substr(end + 4), Body(200, 1000));
  const auto next = c.ReadResponse();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->ends_with("\r\n\r\nplain"));
  EXPECT_TRUE(Eventually([&] { return counts_.alive == 0; }));
}

TEST_F(StreamedAnswer, CurlReadsTheWholeBody) {
  const auto out = rw::testing::CommandOutput(fmt::format("curl -s -m 10 http://127.0.0.1:{}/stream?50\\&3000", port_));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Body(50, 3000));
}

TEST_F(StreamedAnswer, HeadGetsTheHeaderAlone) {
  RawConnection c(port_);
  c.Send("HEAD /stream?100&1000 HTTP/1.1\r\nHost: a\r\n\r\nGET /next HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto head = c.ReadResponse(5s, true);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(head->ends_with("\r\n\r\n"));
  // The next bytes are the next answer's: no piece went out.
  const auto next = c.ReadResponse();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->starts_with("HTTP/1.1 200 OK\r\n")) << *next;
  EXPECT_TRUE(next->ends_with("\r\n\r\nplain"));
  EXPECT_EQ(counts_.pieces, 0);
}

TEST_F(StreamedAnswer, HttpOneZeroReadsUpToTheClose) {
  RawConnection c(port_);
  c.Send("GET /stream?30&1000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(c.WaitClosed(5s));
  const std::string& all = c.Pending();
  const std::size_t end = all.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string head = all.substr(0, end + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
  EXPECT_EQ(all.substr(end + 4), Body(30, 1000));
}

// A plain socket that reads until the end and tells a reset from an orderly close.
struct ReadToEnd {
  std::string bytes;
  bool reset = false;
};

ReadToEnd ReadAll(int port, const std::string& request) {
  ReadToEnd result;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return result;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      result.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    result.reset = n < 0 && errno == ECONNRESET;
    break;
  }
  ::close(fd);
  return result;
}

TEST_F(StreamedAnswer, AFailureAfterTheHeaderCutsTheAnswerShort) {
  for (const char* version : {"1.1", "1.0"}) {
    SCOPED_TRACE(version);
    const ReadToEnd got = ReadAll(port_, fmt::format("GET /stream?10&1000&4 HTTP/{}\r\nHost: a\r\n\r\n", version));
    EXPECT_TRUE(got.bytes.starts_with(fmt::format("HTTP/{} 200 OK\r\n", version))) << got.bytes.substr(0, 100);
    EXPECT_TRUE(got.reset);
    EXPECT_EQ(got.bytes.find("\r\n0\r\n\r\n"), std::string::npos);  // never the last chunk
    EXPECT_NE(got.bytes.find(Piece(3, 1000)), std::string::npos);   // the pieces before the failure
    EXPECT_EQ(got.bytes.find(Piece(4, 1000)), std::string::npos);
  }
  EXPECT_TRUE(Eventually([&] { return counts_.alive == 0; }));
}

// A client that stops reading holds one piece: no further piece is made for it, other clients
// are answered meanwhile, and its connection ends when it goes.
TEST_F(StreamedAnswer, AStalledReaderHoldsOnePieceAndNoOneElse) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /stream?2000&32768 HTTP/1.1\r\nHost: a\r\n\r\n";  // 64 MB
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // The pieces stop once the socket buffers are full.
  int made = -1;
  ASSERT_TRUE(Eventually([&] {
    const int now = counts_.pieces;
    std::this_thread::sleep_for(200ms);
    if (now != counts_.pieces) return false;
    made = now;
    return true;
  }));
  EXPECT_LT(made, 1000);
  EXPECT_EQ(counts_.alive, 1);

  for (int i = 0; i < 3; ++i) {
    RawConnection other(port_);
    other.Send("GET /stream?20&1000 HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto r = other.ReadResponse(2s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with(Body(20, 1000)));
  }
  EXPECT_TRUE(Eventually([&] { return counts_.alive == 1; }));

  ::close(fd);
  EXPECT_TRUE(Eventually([&] { return counts_.alive == 0; }));
}

}  // namespace
}  // namespace rw::http
