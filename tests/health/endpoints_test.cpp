// The health answers as a client sees them, through the real server.
#include <gtest/gtest.h>

#include "health/router.hpp"
#include "support/raw_http.hpp"
#include "support/serving.hpp"

namespace rw::health {
namespace {

using namespace std::chrono_literals;

// Each test gets a server of its own. The router is a local of SetUp, gone before the first
// request, so the handler that AsHandler returns must work without it.
class HealthEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [router, err] = NewRouter("railwarden");
    ASSERT_TRUE(err.has_value());
    server_ = std::make_unique<rw::testing::ServingServer>(router.AsHandler());
    port_ = server_->Port();
    ASSERT_GT(port_, 0);
  }

  // The answer without its Date line, which changes every second.
  std::string Ask(const std::string& method, const std::string& target) {
    rw::testing::RawConnection c(port_);
    c.Send(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // HTTP gives a HEAD answer no body, whatever its Content-Length, so the reader has to know the
    // method.
    auto r = c.ReadResponse(rw::testing::kPatience, method == "HEAD");
    if (!r) return "no answer";
    const auto date = r->find("Date: ");
    // The count covers the line and its CRLF: for "Date: x" found at 17, the CRLF is at 24 and 24
    // + 2 - 17 = 9 bytes go.
    if (date != std::string::npos) r->erase(date, r->find("\r\n", date) + 2 - date);
    return *r;
  }

  std::unique_ptr<rw::testing::ServingServer> server_;
  int port_ = 0;
};

TEST_F(HealthEndpoints, AnswersByteForByte) {
  struct Case {
    std::string method, target, answer;
  };
  // Header order counts too. The query plays no part in matching, %7A is not decoded to the z of
  // /livez, and a lower-case get is a method of its own, refused without the Allow line that HEAD
  // and POST receive.
  const Case cases[] = {
      {"GET", "/infoz",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 55\r\n\r\n"
       R"({"service_name":"railwarden","readiness_conditions":{}})"},
      {"GET", "/livez", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"GET", "/readyz?probe=1", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"HEAD", "/livez", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n\r\n"},
      {"POST", "/infoz", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n\r\n"},
      {"get", "/livez", "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"},
      {"GET", "/livez/",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
       "nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"GET", "/live%7A",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
       "nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(Ask(c.method, c.target), c.answer);
  }
}

}  // namespace
}  // namespace rw::health
