#include "metrics/exposition.hpp"

#include <zlib.h>

#include <atomic>
#include <charconv>
#include <exception>

#include "metrics/registry.hpp"
#include "metrics/text_format.hpp"

namespace rw::metrics {
namespace {

// The whole body as one gzip member. Fastest level: scrapes come every few seconds with a large
// body, and the smaller gains of higher levels cost several times the time.
Result<std::string> Gzip(std::string_view body) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(Error("gzip: cannot initialise the compressor"));
  }
  std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail(Error("gzip: compression failed"));
  return out;
}

}  // namespace

Status GatherText(const Registry& registry, const std::vector<std::shared_ptr<Collectable>>& collectables,
                  std::string& out) {
  try {
    AppendFamilies(out, registry.Collect());
    for (const auto& collectable : collectables) {
      if (const auto* text = dynamic_cast<const TextCollectable*>(collectable.get())) {
        text->AppendText(out);
      } else {
        AppendFamilies(out, collectable->Collect());
      }
    }
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  return {};
}

bool GzipAccepted(std::string_view acceptEncoding) noexcept {
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    std::string_view part = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part == "gzip") return true;
    if (part.starts_with("gzip;")) {
      // A quality of zero ("gzip;q=0") refuses gzip explicitly.
      const std::size_t q = part.find("q=");
      if (q == std::string_view::npos) return true;
      double quality = 1;
      std::from_chars(part.data() + q + 2, part.data() + part.size(), quality);
      return quality > 0;
    }
  }
  return false;
}

http::Handler HandlerFor(Gatherer gather) {
  // The last body's size, so that the next scrape's buffer is allocated once.
  auto lastSize = std::make_shared<std::atomic<std::size_t>>(0);
  return [gather = std::move(gather), lastSize](http::Response& response, http::Request& request) {
    std::string body;
    body.reserve(lastSize->load(std::memory_order_relaxed) + 4096);
    if (Status st = gather(body); !st) {
      return http::WriteError(response, "An error has occurred while serving metrics:\n\n" + st.error().Text(), 500);
    }
    lastSize->store(body.size(), std::memory_order_relaxed);
    response.headers.Set("Content-Type", kTextContentType);
    if (GzipAccepted(request.headers.Get("Accept-Encoding"))) {
      if (auto zipped = Gzip(body)) {
        response.headers.Set("Content-Encoding", "gzip");
        body = std::move(*zipped);
      }
    }
    response.body = std::move(body);
  };
}

http::Handler InstrumentMetricHandler(Registry& registry, http::Handler next) {
  auto& requests = registry.Register<Counter>("promhttp_metric_handler_requests_total",
                                              "Total number of scrapes by HTTP status code.");
  auto& inFlight =
      registry.Register<Gauge>("promhttp_metric_handler_requests_in_flight", "Current number of scrapes being served.")
          .Add({});
  // The common codes show from the start, at zero.
  for (const char* code : {"200", "500", "503"}) requests.Add({{"code", code}});
  return [&requests, &inFlight, next = std::move(next)](http::Response& response, http::Request& request) {
    inFlight.Increment();
    next(response, request);
    inFlight.Decrement();
    requests.Add({{"code", std::to_string(response.status)}}).Increment();
  };
}

http::Handler Handler() { return InstrumentMetricHandler(DefaultRegistry(), HandlerFor(DefaultGatherer())); }

}  // namespace rw::metrics
