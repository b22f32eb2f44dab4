#pragma once
// One plain HTTP GET, for the operator tools that read the service's own endpoints on this unit.
// HTTP/1.0 without compression, so the answer is the body as it is until the server closes.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace rw::tools {

struct HttpUrl {
  std::string host;  // a name, an IPv4 address or a bracketed IPv6 address's inside
  std::uint16_t port = 80;
  std::string path = "/";
};

// http://HOST[:PORT][/PATH]; anything else (https, user info, a bad port) is refused.
Result<HttpUrl> ParseHttpUrl(const std::string& url);

// The body of a 200 answer; any other status, a connection that fails, an answer larger than
// `limit` bytes or one that takes longer than `deadline` in all is an error saying which.
Result<std::string> HttpGet(const HttpUrl& url, std::chrono::milliseconds deadline, std::size_t limit);

}  // namespace rw::tools
