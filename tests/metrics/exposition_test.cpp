// The "/metrics" endpoint as a scraper sees it, through the real server.
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>

#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/registry.hpp"
#include "support/promtool.hpp"
#include "support/raw_http.hpp"

namespace rw::metrics {
namespace {

using namespace std::chrono_literals;

// A device-like family that writes its own text, with a label value and help that need escaping.
class SampleText : public TextCollectable {
 public:
  std::vector<MetricFamily> Collect() const override { return {}; }
  void AppendText(std::string& out) const override {
    out += "# HELP sample_device_value A value with \\\\ and \\n in its help.\n";
    out += "# TYPE sample_device_value gauge\n";
    out += "sample_device_value{string_value=\"a \\\"quoted\\\" \\\\ text\\n\"} 1.5\n";
  }
};

std::string Gunzip(const std::string& zipped) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(zipped.size() * 20 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zipped.data()));
  z.avail_in = static_cast<uInt>(zipped.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "inflate failed";
}

struct Answer {
  std::string head;
  std::string body;
};

class MetricsEndpoint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterCollectable(std::make_shared<SampleText>()); }

  void Serve(http::Handler handler) {
    http::Router router;
    ASSERT_TRUE(router.HandleAll("/metrics", std::move(handler)));
    server_ = std::make_unique<http::Server>("", 0, router.AsHandler());
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    port_ = server_->WaitListening(5s);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (server_) {
      (void)server_->Shutdown(std::chrono::steady_clock::now() + 5s);
      serving_.wait();
    }
  }

  Answer Ask(const std::string& method, const std::string& path, const std::string& extra = "") {
    rw::testing::RawConnection c(port_);
    c.Send(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n");
    const auto r = c.ReadResponse();
    if (!r) return {"no answer", ""};
    const std::size_t end = r->find("\r\n\r\n");
    return {r->substr(0, end + 2), r->substr(end + 4)};
  }

  std::unique_ptr<http::Server> server_;
  std::future<Error> serving_;
  int port_ = 0;
};

TEST_F(MetricsEndpoint, GetAndPostAnswerTheTextFormat) {
  Serve(Handler());
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const Answer a = Ask(method, "/metrics");
    EXPECT_EQ(a.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.head;
    EXPECT_NE(a.head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(a.head.find("Content-Encoding"), std::string::npos);
    for (const char* family :
         {"process_cpu_seconds_total", "process_open_fds", "process_max_fds", "process_virtual_memory_bytes",
          "process_virtual_memory_max_bytes", "process_resident_memory_bytes", "process_start_time_seconds",
          "process_network_receive_bytes_total", "process_network_transmit_bytes_total",
          "promhttp_metric_handler_requests_in_flight 1", "promhttp_metric_handler_requests_total{code=\"200\"}",
          "sample_device_value{"}) {
      EXPECT_NE(a.body.find(family), std::string::npos) << family;
    }
    const auto check = rw::testing::PromtoolCheck(a.body);
    if (!check.ran) GTEST_SKIP() << "promtool is not installed";
    EXPECT_TRUE(check.parsed) << check.output;
    EXPECT_EQ(check.problems, "") << a.body;
  }
  // The first GET is counted once the second scrape gathers.
  EXPECT_NE(Ask("GET", "/metrics").body.find("promhttp_metric_handler_requests_total{code=\"200\"} 2"),
            std::string::npos);
}

TEST_F(MetricsEndpoint, GzipWhenTheClientAcceptsIt) {
  Serve(Handler());
  const Answer plain = Ask("GET", "/metrics");
  const Answer zipped = Ask("GET", "/metrics", "Accept-Encoding: deflate, gzip;q=0.8\r\n");
  EXPECT_NE(zipped.head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << zipped.head;
  const std::string unzipped = Gunzip(zipped.body);
  EXPECT_NE(unzipped.find("# TYPE process_open_fds gauge\n"), std::string::npos);
  EXPECT_NE(unzipped.find("sample_device_value{"), std::string::npos);
  const Answer refused = Ask("GET", "/metrics", "Accept-Encoding: gzip;q=0, identity\r\n");
  EXPECT_EQ(refused.head.find("Content-Encoding"), std::string::npos);
  EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos);
}

TEST_F(MetricsEndpoint, OtherPathsAreNotFound) {
  Serve(Handler());
  for (const char* path : {"/metrics/", "/", "/metricsz"}) {
    SCOPED_TRACE(path);
    const Answer a = Ask("GET", path);
    EXPECT_EQ(a.head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_EQ(a.body, "404 page not found\n");
  }
  EXPECT_EQ(Ask("GET", "/metrics?x=1").head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(MetricsEndpoint, GatheringFailureIsAServerError) {
  Registry own;
  Serve(
      InstrumentMetricHandler(own, HandlerFor([](std::string&) -> Status { return Fail(Error("collector broke")); })));
  const Answer a = Ask("GET", "/metrics");
  EXPECT_EQ(a.head.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << a.head;
  EXPECT_NE(a.head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(a.body, "An error has occurred while serving metrics:\n\ncollector broke\n");
  std::string text;
  ASSERT_TRUE(GatherText(own, {}, text));
  EXPECT_NE(text.find("promhttp_metric_handler_requests_total{code=\"500\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("promhttp_metric_handler_requests_total{code=\"503\"} 0\n"), std::string::npos) << text;
}

class ThrowingCollectable : public Collectable {
 public:
  std::vector<MetricFamily> Collect() const override { throw std::runtime_error("cannot read"); }
};

TEST(GatherText, ACollectableThatFailsFailsTheGathering) {
  Registry registry;
  std::string out;
  const Status st = GatherText(registry, {std::make_shared<ThrowingCollectable>()}, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "cannot read");
}

TEST(GzipAccepted, AcceptEncodingValues) {
  struct Case {
    const char* header;
    bool accepted;
  };
  const Case cases[] = {{"", false},          {"gzip", true},          {"deflate, gzip", true}, {" gzip ;q=0.5", false},
                        {"gzip;q=0.5", true}, {"gzip;q=0", false},     {"gzip;q=0.0", false},   {"x-gzip", false},
                        {"identity", false},  {"br,gzip;q=1.0", true}, {"GZIP", false}};
  for (const Case& c : cases) EXPECT_EQ(GzipAccepted(c.header), c.accepted) << c.header;
}

}  // namespace
}  // namespace rw::metrics
