#pragma once
// A plain socket client for HTTP tests: sends exactly the bytes given and reads exactly what the
// server sends, with a time limit on every wait so that no test can hang (by default one that only
// a broken server reaches, however busy the machine).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/eventually.hpp"
#include "support/ports.hpp"

namespace rw::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one answer (header and a Content-Length or chunked body); nullopt on time-out or close
  // before it. `bodyless`: the answer to HEAD, whose header announces a body that is not sent.
  std::optional<std::string> ReadResponse(std::chrono::milliseconds timeout = kPatience, bool bodyless = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto r = TakeResponse(bodyless)) return r;
      if (ReadMore(deadline) != Read::kData) return std::nullopt;
    }
  }

  // True when the server closes the connection (end of stream or reset) within `timeout`; bytes
  // that arrive before are kept.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      switch (ReadMore(deadline)) {
        case Read::kData:
          continue;
        case Read::kClosed:
          return true;
        case Read::kTimeout:
          return false;
      }
    }
  }

  const std::string& Pending() const { return pending_; }

 private:
  enum class Read { kData, kClosed, kTimeout };

  Read ReadMore(std::chrono::steady_clock::time_point deadline) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return Read::kTimeout;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return Read::kTimeout;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return Read::kClosed;
    pending_.append(buf, static_cast<std::size_t>(n));
    return Read::kData;
  }

  // A header field's value (the first), or nullopt; `name` in lower case with its colon.
  static std::optional<std::string> Field(const std::string& head, std::string_view name) {
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
      std::string line = head.substr(pos + 2, name.size());
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line != name) continue;
      const std::size_t from = head.find_first_not_of(' ', pos + 2 + name.size());
      const std::size_t to = head.find("\r\n", pos + 2);
      return head.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    return std::nullopt;
  }

  // The body of a chunked answer from `at`, decoded, and where the answer ends; nullopt while
  // incomplete. The chunks are walked before any is copied: answers come in many reads.
  std::optional<std::pair<std::string, std::size_t>> Dechunk(std::size_t from) const {
    std::size_t total = 0;
    for (bool copy : {false, true}) {
      std::string body;
      if (copy) body.reserve(total);
      for (std::size_t at = from;;) {
        const std::size_t line = pending_.find("\r\n", at);
        if (line == std::string::npos) return std::nullopt;
        const std::size_t size = std::stoul(pending_.substr(at, line - at), nullptr, 16);
        at = line + 2;
        if (pending_.size() < at + size + 2) return std::nullopt;
        if (size == 0) {
          if (copy) return std::make_pair(std::move(body), at + 2);  // no trailer fields
          break;
        }
        if (copy) body.append(pending_, at, size);
        total += size;
        at += size + 2;
      }
    }
    return std::nullopt;
  }

  // The answer with its body as the handler wrote it: a chunked body comes decoded.
  std::optional<std::string> TakeResponse(bool bodyless) {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string head = pending_.substr(0, end);
    if (!bodyless && Field(head, "transfer-encoding:") == "chunked") {
      auto body = Dechunk(end + 4);
      if (!body) return std::nullopt;
      std::string response = head + "\r\n\r\n" + body->first;
      pending_.erase(0, body->second);
      return response;
    }
    std::size_t length = 0;
    if (auto field = Field(head, "content-length:")) length = std::stoul(*field);
    if (bodyless) length = 0;
    if (pending_.size() < end + 4 + length) return std::nullopt;
    const std::size_t total = std::min(pending_.size(), end + 4 + length);
    std::string response = pending_.substr(0, total);
    pending_.erase(0, total);
    return response;
  }

  int fd_ = -1;
  std::string pending_;
};

}  // namespace rw::testing
