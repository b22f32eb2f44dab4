#include "http_get.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <memory>

#include "core/errno_text.hpp"

namespace rw::tools {
namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

int MillisecondsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool Await(int fd, short events, Clock::time_point end) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, MillisecondsLeft(end));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

Result<std::unique_ptr<Socket>> Connect(const HttpUrl& url, Clock::time_point end) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  if (int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail(Error(fmt::format("{}: {}", url.host, ::gai_strerror(rc))));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  std::string why = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto s = std::make_unique<Socket>(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s->Fd() < 0) {
      why = ErrnoText(errno);
      continue;
    }
    if (::connect(s->Fd(), a->ai_addr, a->ai_addrlen) == 0) return s;
    if (errno != EINPROGRESS) {
      why = ErrnoText(errno);
      continue;
    }
    if (!Await(s->Fd(), POLLOUT, end)) return Fail(Error(fmt::format("{}:{}: connect timed out", url.host, url.port)));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s->Fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return s;
    why = ErrnoText(err);
  }
  return Fail(Error(fmt::format("{}:{}: {}", url.host, url.port, why)));
}

}  // namespace

Result<HttpUrl> ParseHttpUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  std::string_view rest(url);
  if (!rest.starts_with(kScheme)) return Fail(Error(fmt::format("'{}' is not an http:// URL", url)));
  rest.remove_prefix(kScheme.size());
  HttpUrl out;
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));
  std::string_view portText;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(Error(fmt::format("'{}': unclosed [", url)));
    out.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return Fail(Error(fmt::format("'{}': bad host", url)));
    if (!authority.empty()) portText = authority.substr(1);
  } else {
    std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (out.host.empty() || out.host.find('@') != std::string::npos) {
    return Fail(Error(fmt::format("'{}': bad host", url)));
  }
  if (!portText.empty() || authority.ends_with(':')) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
      return Fail(Error(fmt::format("'{}': bad port", url)));
    }
    out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

Result<std::string> HttpGet(const HttpUrl& url, std::chrono::milliseconds deadline, std::size_t limit) {
  const auto end = Clock::now() + deadline;
  auto socket = Connect(url, end);
  if (!socket) return Fail(std::move(socket.error()));
  const int fd = (*socket)->Fd();
  const std::string request =
      fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\nAccept: text/plain\r\nConnection: close\r\n\r\n", url.path,
                  url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]");
  for (std::size_t sent = 0; sent < request.size();) {
    if (!Await(fd, POLLOUT, end)) return Fail(Error("the request timed out"));
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(Error(fmt::format("send: {}", ErrnoText(errno))));
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[16384];
  for (;;) {
    if (!Await(fd, POLLIN, end)) return Fail(Error("the answer timed out"));
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Fail(Error(fmt::format("receive: {}", ErrnoText(errno))));
    }
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > limit) return Fail(Error(fmt::format("the answer is larger than {} bytes", limit)));
  }
  // "HTTP/1.x 200 ..." then the header, a blank line and the body.
  std::size_t headerEnd = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.") || answer.size() < 12 || headerEnd == std::string::npos) {
    return Fail(Error("the answer is not HTTP"));
  }
  std::string_view status = std::string_view(answer).substr(9, 3);
  if (status != "200") {
    std::size_t lineEnd = answer.find("\r\n");
    return Fail(Error(fmt::format("the server answered {}", answer.substr(9, lineEnd - 9))));
  }
  return answer.substr(headerEnd + 4);
}

}  // namespace rw::tools
