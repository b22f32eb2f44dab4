// Answers whose body comes in pieces from a source: chunked on HTTP/1.1, up to the close on
// HTTP/1.0, the header alone for HEAD, and a failure after the header that the client can tell
// from a complete answer.
#include <errno.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <linux/tcp.h>  // tcp_info as the kernel fills it (glibc's lacks the later fields)
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "http/server.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/serving.hpp"

namespace rw::http {
namespace {

using namespace std::chrono_literals;
using rw::testing::Eventually;
using rw::testing::RawConnection;

// Piece i is `size` copies of the letter 'a' + i % 26 and a line feed.
std::string Piece(int i, std::size_t size) { return std::string(size, static_cast<char>('a' + i % 26)) + "\n"; }

std::string Body(int pieces, std::size_t size) {
  std::string body;
  for (int i = 0; i < pieces; ++i) body += Piece(i, size);
  return body;
}

// What the sources of one test did, read by the test thread. A test that knows the server's socket
// of a connection can have every piece checked against it as it is made (see Written).
struct Counts {
  std::atomic<int> pieces{0};
  std::atomic<int> alive{0};
  std::atomic<int> ahead{0};  // pieces made before the ones ahead of them had all gone to the socket

  void Watch(std::function<std::size_t()> written) {
    std::lock_guard lock(mutex);
    written_ = std::move(written);
  }
  void CheckWritten(std::size_t before) {
    std::lock_guard lock(mutex);
    if (written_ && written_() < before) ++ahead;
  }

 private:
  std::mutex mutex;
  std::function<std::size_t()> written_;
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
    counts_.CheckWritten(static_cast<std::size_t>(next_) * (size_ + 1));  // pieces 0 to next_ - 1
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
  const auto head = c.ReadResponse(rw::testing::kPatience, true);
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
  ASSERT_TRUE(c.WaitClosed(rw::testing::kPatience));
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
  timeval limit{rw::testing::kPatience.count(), 0};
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

// The server's end of the connection whose client end is `client`: its socket in this process.
// The server listens on IPv6 too, so its end may name the client in either family; the port sits
// at the same place in both.
int ServerEndOf(int client) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in6 theirs{};
    length = sizeof theirs;
    if (fd == client || ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) continue;
    if ((theirs.sin6_family == AF_INET || theirs.sin6_family == AF_INET6) && theirs.sin6_port == mine.sin_port) {
      return fd;
    }
  }
  return -1;
}

// What the application has written to a TCP socket so far: acknowledged, or still in its queue.
std::size_t Written(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  int queued = 0;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0) return 0;
  return static_cast<std::size_t>(info.tcpi_bytes_acked) + static_cast<std::size_t>(queued);
}

// The window the client's end offers the server: 0 once its receive buffer is full.
std::uint32_t OfferedWindow(int serverEnd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(serverEnd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 1;
  return info.tcpi_snd_wnd;
}

// A client that stops reading holds one piece: each further piece is made only once the ones before
// it have gone into the socket (checked as each is made, so however fast or slow the machine), other
// clients are answered meanwhile, and its connection ends when it goes.
TEST_F(StreamedAnswer, AStalledReaderHoldsOnePieceAndNoOneElse) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int serverEnd = -1;
  ASSERT_TRUE(Eventually([&] { return (serverEnd = ServerEndOf(fd)) >= 0; }));
  counts_.Watch([serverEnd] { return Written(serverEnd); });
  const std::string request = "GET /stream?2000&32768 HTTP/1.1\r\nHost: a\r\n\r\n";  // 64 MB
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // The reader's buffer fills up: from then on the server can hand its socket only what fits.
  ASSERT_TRUE(Eventually([&] { return OfferedWindow(serverEnd) == 0; }));
  EXPECT_GT(counts_.pieces, 0);
  for (int i = 0; i < 3; ++i) {
    RawConnection other(port_);
    other.Send("GET /stream?20&1000 HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto r = other.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with(Body(20, 1000)));
  }
  EXPECT_TRUE(Eventually([&] { return counts_.alive == 1; }));
  counts_.Watch(nullptr);  // the server's descriptor goes with the connection
  EXPECT_EQ(counts_.ahead, 0) << "pieces made ahead of the socket";
  EXPECT_LT(counts_.pieces, 1000);

  ::close(fd);
  EXPECT_TRUE(Eventually([&] { return counts_.alive == 0; }));
}

}  // namespace
}  // namespace rw::http
