// The "/metrics" endpoint as a scraper sees it, through the real server.
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <new>
#include <thread>

#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/process_collector.hpp"
#include "metrics/registry.hpp"
#include "metrics/text_pieces.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/promtool.hpp"
#include "support/raw_http.hpp"
#include "support/scrape_text.hpp"
#include "support/skip.hpp"

namespace rw::metrics {
namespace {

using namespace std::chrono_literals;

// A device-like family that writes its own text, with a label value and help that need escaping.
class SampleText : public Collectable {
 public:
  // Ignores the cursor and the room: the whole text goes out in one call, and kEnd says that
  // nothing follows.
  std::size_t AppendTextFrom(std::string& out, std::size_t, std::size_t) const override {
    out += "# HELP sample_device_value A value with \\\\ and \\n in its help.\n";
    out += "# TYPE sample_device_value gauge\n";
    out += "sample_device_value{string_value=\"a \\\"quoted\\\" \\\\ text\\n\"} 1.5\n";
    return kEnd;
  }
};

// Unpacks a whole gzip body, or returns the text "inflate failed", which then fails the caller's
// comparison or search.
std::string Gunzip(const std::string& zipped) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib accept only a gzip wrapper, so a body in zlib
  // or raw deflate form is an error.
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zipped.data()));
  z.avail_in = static_cast<uInt>(zipped.size());
  std::string out;
  int rc = Z_OK;
  // inflate keeps returning Z_OK while it makes progress. A body cut short ends the loop with
  // Z_BUF_ERROR once the input is used up, so a truncated answer cannot loop forever or pass as
  // whole.
  while (rc == Z_OK) {
    char buf[65536];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  // One member that ends where the body ends.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "inflate failed";
}

// Families written a run at a time, as the device families are; one index may fail.
class ManyFamilies : public Collectable {
 public:
  explicit ManyFamilies(std::size_t count) : count_(count) {}
  void FailAt(std::size_t index) { failAt_ = index; }
  // Writes at least one family per call and checks the room only afterwards, so a piece may run
  // over by part of a family. From cursor 0 with room 300, each family takes 36 bytes: eight make
  // 288, the ninth brings 324, and the call returns 9 as the next cursor.
  std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const override {
    const std::size_t start = out.size();
    do {
      // The throw comes before the failing family is appended, but families written earlier in the
      // same call are already in `out`.
      if (cursor == failAt_) throw std::runtime_error("cannot read family " + std::to_string(cursor));
      AppendLines(out, cursor++);
    } while (cursor < count_ && out.size() - start < room);
    return cursor < count_ ? cursor : kEnd;
  }
  bool Quick() const noexcept override { return true; }

 private:
  static void AppendLines(std::string& out, std::size_t i) {
    out += "# TYPE many_" + std::to_string(i) + " gauge\nmany_" + std::to_string(i) + "{k=\"v\"} " + std::to_string(i) +
           "\n";
  }
  const std::size_t count_;
  // kEnd stands for "never fail", as no family has that index. It is atomic because scrapes read
  // it on another thread than the one that sets it.
  std::atomic<std::size_t> failAt_{kEnd};
};

// Fails with an ordinary exception, whose text must appear in the 500 answer.
class FailingCollectable : public Collectable {
 public:
  std::size_t AppendTextFrom(std::string&, std::size_t, std::size_t) const override {
    throw std::runtime_error("collector broke");
  }
};

// Fails with bad_alloc, which the handler must tell apart from other exceptions and answer with
// 503.
class ShortOfMemory : public Collectable {
 public:
  std::size_t AppendTextFrom(std::string&, std::size_t, std::size_t) const override { throw std::bad_alloc(); }
};

// The head keeps the line feed of its last header line, so a search for "\r\nName: value\r\n"
// finds a header in any position, the last included.
struct Answer {
  std::string head;
  std::string body;
};

class MetricsEndpoint : public ::testing::Test {
 protected:
  // What the service serves: a registry's families, the process's own figures and device-like
  // families written as text.
  http::Handler ServiceHandler() {
    return Handler(registry_, {std::make_shared<ProcessCollector>(), std::make_shared<SampleText>()});
  }

  // Starts the server on its own thread and returns once it listens. The ASSERT macros leave only
  // this helper, not the calling test.
  void Serve(http::Handler handler) {
    http::Router router;
    ASSERT_TRUE(router.HandleAll("/metrics", std::move(handler)));
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // WaitListening reports the one chosen.
    server_ = std::make_unique<http::Server>("", 0, router.AsHandler());
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    port_ = server_->WaitListening(5s);
    ASSERT_GT(port_, 0);
  }
  // The shutdown has to come before the wait: ListenAndServe runs until the server is told to
  // stop, so waiting first would hang. A test that failed before creating the server has nothing
  // to stop.
  void TearDown() override {
    if (server_) {
      (void)server_->Shutdown(std::chrono::steady_clock::now() + 5s);
      serving_.wait();
    }
  }

  // Opens a new connection for each request. `extra` holds complete header lines, each with its
  // own line end, because the blank line that closes the header follows directly.
  Answer Ask(const std::string& method, const std::string& path, const std::string& extra = "") {
    rw::testing::RawConnection c(port_);
    c.Send(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n");
    const auto r = c.ReadResponse();
    // When no complete response arrives, the raw bytes received so far are handed over as the
    // body, so a test can examine an answer that was cut short.
    if (!r) return {"no answer", c.Pending()};
    const std::size_t end = r->find("\r\n\r\n");
    return {r->substr(0, end + 2), r->substr(end + 4)};
  }

  Registry registry_;
  std::unique_ptr<http::Server> server_;
  std::future<Error> serving_;
  int port_ = 0;
};

// The answered scrapes an exposition counts.
double AnsweredScrapes(const std::string& body) {
  const std::string key = "promhttp_metric_handler_requests_total{code=\"200\"} ";
  const std::size_t at = body.find(key);
  // -1 keeps a missing series apart from one that is present with the value 0.
  return at == std::string::npos ? -1 : std::strtod(body.c_str() + at + key.size(), nullptr);
}

TEST_F(MetricsEndpoint, GetAndPostAnswerTheTextFormatThatPromtoolReads) {
  Serve(ServiceHandler());
  std::vector<std::string> bodies;
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const Answer a = Ask(method, "/metrics");
    EXPECT_EQ(a.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.head;
    EXPECT_NE(a.head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(a.head.find("Content-Encoding"), std::string::npos);
    // Entries with a value pin it too: in flight is 1 because the scrape being answered counts
    // itself.
    for (const char* family :
         {"process_cpu_seconds_total", "process_open_fds", "process_max_fds", "process_virtual_memory_bytes",
          "process_virtual_memory_max_bytes", "process_resident_memory_bytes", "process_start_time_seconds",
          "process_network_receive_bytes_total", "process_network_transmit_bytes_total",
          "promhttp_metric_handler_requests_in_flight 1", "promhttp_metric_handler_requests_total{code=\"200\"}",
          "sample_device_value{"}) {
      EXPECT_NE(a.body.find(family), std::string::npos) << family;
    }
    bodies.push_back(a.body);
  }
  // A scrape is counted once the next one gathers.
  EXPECT_EQ(AnsweredScrapes(bodies[0]), 0);
  // Two scrapes came before this one, so it reports 2; it does not yet include itself.
  EXPECT_EQ(AnsweredScrapes(Ask("GET", "/metrics").body), 2);
  for (const std::string& body : bodies) {
    // The promtool check comes last, so the expectations above still run where promtool is
    // missing.
    const auto check = rw::testing::PromtoolCheck(body);
    RW_REQUIRE(check.ran, "promtool is not installed");
    EXPECT_TRUE(check.parsed) << check.output;
    EXPECT_EQ(check.problems, "") << body;
  }
}

TEST_F(MetricsEndpoint, GzipWhenTheClientAcceptsIt) {
  Serve(ServiceHandler());
  const Answer plain = Ask("GET", "/metrics");
  // gzip is accepted with a weight below 1 and behind another coding; a weight of 0 further down
  // is an explicit refusal and must give plain text.
  const Answer zipped = Ask("GET", "/metrics", "Accept-Encoding: deflate, gzip;q=0.8\r\n");
  EXPECT_NE(zipped.head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << zipped.head;
  const std::string unzipped = Gunzip(zipped.body);
  EXPECT_NE(unzipped.find("# TYPE process_open_fds gauge\n"), std::string::npos);
  EXPECT_NE(unzipped.find("sample_device_value{"), std::string::npos);
  const Answer refused = Ask("GET", "/metrics", "Accept-Encoding: gzip;q=0, identity\r\n");
  EXPECT_EQ(refused.head.find("Content-Encoding"), std::string::npos);
  EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos);
}

// The route matches the exact path: neither a trailing slash nor a longer name is enough. The
// query string is not part of the match, so "?x=1" still reaches the handler.
TEST_F(MetricsEndpoint, OtherPathsAreNotFound) {
  Serve(ServiceHandler());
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
  // The handler is assembled by hand around a separate registry, so that the gathering fails while
  // the request counters stay readable in `own`.
  Serve(InstrumentMetricHandler(
      own, StreamingHandlerFor([&own] { return GatherPieces(own, {std::make_shared<FailingCollectable>()}); })));
  const Answer a = Ask("GET", "/metrics");
  EXPECT_EQ(a.head.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << a.head;
  EXPECT_NE(a.head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(a.body, "An error has occurred while serving metrics:\n\ncollector broke\n");
  // Reads the registry directly and without the failing collectable; through the endpoint the
  // answer would be another 500.
  const auto scraped = rw::testing::ScrapeText(own, {});
  ASSERT_TRUE(scraped);
  const std::string& text = *scraped;
  EXPECT_NE(text.find("promhttp_metric_handler_requests_total{code=\"500\"} 1\n"), std::string::npos) << text;
  // The series for 503 exists with 0 although no such answer was given, so it is there before its
  // first use.
  EXPECT_NE(text.find("promhttp_metric_handler_requests_total{code=\"503\"} 0\n"), std::string::npos) << text;
}

// Memory running short is not the collectable's failure: 503, as for any request then.
TEST_F(MetricsEndpoint, MemoryRunningShortIsServiceUnavailable) {
  Registry own;
  Serve(InstrumentMetricHandler(
      own, StreamingHandlerFor([&own] { return GatherPieces(own, {std::make_shared<ShortOfMemory>()}); })));
  const Answer a = Ask("GET", "/metrics");
  EXPECT_EQ(a.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << a.head;
  const auto scraped = rw::testing::ScrapeText(own, {});
  ASSERT_TRUE(scraped);
  EXPECT_NE(scraped->find("promhttp_metric_handler_requests_total{code=\"503\"} 1\n"), std::string::npos) << *scraped;
  EXPECT_NE(scraped->find("promhttp_metric_handler_requests_total{code=\"500\"} 0\n"), std::string::npos) << *scraped;
  // The failure path must also take the request out of the in-flight gauge, or the gauge would
  // grow with each failed scrape.
  EXPECT_NE(scraped->find("promhttp_metric_handler_requests_in_flight 0\n"), std::string::npos) << *scraped;
}

// A text of many pieces: the registry's families, a collectable written whole, the piecewise one.
class StreamedMetrics : public MetricsEndpoint {
 protected:
  // Small enough that a text of thousands of families needs many pieces.
  static constexpr std::size_t kPiece = 300;

  // Sets up all three sources before serving: a registry family, a collectable that ignores the
  // piece size and one that honours it. The collectables live in the fixture because the handler
  // reads them again at each scrape.
  void ServeStreamed(std::shared_ptr<ManyFamilies> many, std::size_t pieceSize = kPiece) {
    registry_.Register<Gauge>("registry_gauge", "In the registry.").Add({}).Set(7);
    collectables_ = {std::make_shared<SampleText>(), std::move(many)};
    Serve(InstrumentMetricHandler(
        registry_, StreamingHandlerFor([this] { return GatherPieces(registry_, collectables_); }, pieceSize)));
  }
  // The whole text once no scrape is in flight: the last one is counted done just after its last
  // chunk went out. Only the registry's families where a collectable fails.
  std::string Whole() { return Settled(collectables_); }
  std::string Counts() { return Settled({}); }
  // Polls until the in-flight gauge is back to 0, since a client can have the last chunk before
  // the server has finished counting. These reads go to the registry and not through the endpoint,
  // so they leave the counters as they are. If the wait runs out, the expectation fails and the
  // last text is returned.
  std::string Settled(const Collectables& collectables) {
    std::string text;
    EXPECT_TRUE(rw::testing::Eventually([&] {
      const auto scraped = rw::testing::ScrapeText(registry_, collectables);
      EXPECT_TRUE(scraped);
      text = scraped.value_or("");
      return text.find("promhttp_metric_handler_requests_in_flight 0\n") != std::string::npos;
    }));
    return text;
  }

  Collectables collectables_;
};

TEST_F(StreamedMetrics, PiecesMakeTheSameTextPlainAndGzippedThatPromtoolReads) {
  // Many families: the compressor gives out its first bytes only after some 100 KB of text.
  ServeStreamed(std::make_shared<ManyFamilies>(20000));
  const Answer plain = Ask("GET", "/metrics");
  EXPECT_NE(plain.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << plain.head;
  EXPECT_NE(plain.head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
  // The scrape counted itself in flight while it was written, and is counted done after.
  std::string expected = Whole();
  const std::string inFlight = "promhttp_metric_handler_requests_in_flight 0\n";
  ASSERT_NE(expected.find(inFlight), std::string::npos);
  // The text read afterwards differs from the scraped one in two values: the scrape saw itself in
  // flight, and its own 200 was not counted yet. Both are set back to what it saw, 1 and 0, before
  // comparing byte for byte.
  expected.replace(expected.find(inFlight), inFlight.size(), "promhttp_metric_handler_requests_in_flight 1\n");
  const std::string counted = "promhttp_metric_handler_requests_total{code=\"200\"} ";
  expected.replace(expected.find(counted) + counted.size(), 1, "0");
  EXPECT_EQ(plain.body, expected);
  EXPECT_NE(Whole().find(counted + "1\n"), std::string::npos);

  const Answer zipped = Ask("GET", "/metrics", "Accept-Encoding: gzip\r\n");
  EXPECT_NE(zipped.head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << zipped.head;
  EXPECT_NE(zipped.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << zipped.head;
  // The second scrape sees the first one counted, so the 0 becomes 1, while in flight stays at 1.
  expected.replace(expected.find(counted) + counted.size(), 1, "1");
  EXPECT_EQ(Gunzip(zipped.body), expected);

  const auto check = rw::testing::PromtoolCheck(plain.body);
  RW_REQUIRE(check.ran, "promtool is not installed");
  EXPECT_TRUE(check.parsed) << check.output;
}

TEST_F(StreamedMetrics, CurlDecodesTheGzippedPieces) {
  ServeStreamed(std::make_shared<ManyFamilies>(20000));
  const auto got =
      rw::testing::CommandOutput(fmt::format("curl -s -m 10 --compressed http://127.0.0.1:{}/metrics", port_));
  ASSERT_TRUE(got);
  const std::string& out = *got;
  EXPECT_TRUE(out.ends_with("# TYPE many_19999 gauge\nmany_19999{k=\"v\"} 19999\n")) << out.substr(out.size() - 200);
  // Only the size is compared: in flight and the 200 counter differ between the two texts, but
  // each has one digit in both.
  EXPECT_EQ(out.size(), Whole().size());
}

TEST_F(StreamedMetrics, AFailureInTheFirstPieceIsAServerError) {
  auto many = std::make_shared<ManyFamilies>(20000);
  // Families 0 to 9 take 360 bytes, more than a 300-byte piece, so kPieceSize is used to have
  // family 10 fail while the first piece is still being gathered. No header has gone out by then,
  // and the status can still be 500.
  many->FailAt(10);
  ServeStreamed(many, kPieceSize);
  for (const char* extra : {"", "Accept-Encoding: gzip\r\n"}) {
    const Answer a = Ask("GET", "/metrics", extra);
    EXPECT_TRUE(a.head.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << a.head;
    EXPECT_EQ(a.body, "An error has occurred while serving metrics:\n\ncannot read family 10\n");
  }
  // Both the plain and the gzip request count, hence 2.
  EXPECT_NE(Counts().find("promhttp_metric_handler_requests_total{code=\"500\"} 2\n"), std::string::npos);
}

// After the header the connection ends without the last chunk: never a complete-looking answer.
TEST_F(StreamedMetrics, AFailureLaterCutsTheAnswerShort) {
  auto many = std::make_shared<ManyFamilies>(20000);
  // The families before this one come to nearly 690 KB, well past the point where the compressor
  // gives out its first bytes. The 200 header is therefore already sent in the gzip case too when
  // the gathering fails.
  many->FailAt(15000);
  ServeStreamed(many);
  for (const char* extra : {"", "Accept-Encoding: gzip\r\n"}) {
    SCOPED_TRACE(extra);
    const Answer a = Ask("GET", "/metrics", extra);
    // The response never completes, so Ask returns its raw bytes as the body, status line
    // included.
    EXPECT_EQ(a.head, "no answer");
    EXPECT_TRUE(a.body.starts_with("HTTP/1.1 200 OK\r\n")) << a.body.substr(0, 200);
    EXPECT_FALSE(a.body.ends_with("\r\n0\r\n\r\n"));
  }
  // Counted by the status it was answered with, and no longer in flight.
  EXPECT_NE(Counts().find("promhttp_metric_handler_requests_total{code=\"200\"} 2\n"), std::string::npos);
}

// No server is involved here: the exception surfaces as an error value that carries its text.
TEST(GatherPieces, ACollectableThatFailsFailsTheGathering) {
  Registry registry;
  const auto scraped = rw::testing::ScrapeText(registry, {std::make_shared<FailingCollectable>()});
  ASSERT_FALSE(scraped.has_value());
  EXPECT_EQ(scraped.error().Text(), "collector broke");
}

// Entries are compared exactly and by case: "x-gzip", "GZIP" and a space before the semicolon do
// not match, while a space after a comma is allowed. A zero weight refuses in either spelling, 0
// or 0.0.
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
