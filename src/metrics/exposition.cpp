#include "metrics/exposition.hpp"

#include <charconv>
#include <new>

#include "metrics/gzip.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {
namespace {

// The pieces after the first, as they are.
class PlainBody : public http::BodySource {
 public:
  PlainBody(std::unique_ptr<TextPieces> text, std::size_t pieceSize) : text_(std::move(text)), pieceSize_(pieceSize) {}
  Result<bool> Next(std::string& out) override { return text_->Next(out, pieceSize_); }
  bool Quick() const noexcept override { return text_->Quick(); }

 private:
  std::unique_ptr<TextPieces> text_;
  const std::size_t pieceSize_;
};

// The pieces compressed into one gzip member as they come. A piece of text compresses to a tenth
// or so: several go into one piece of the answer.
class GzipBody : public http::BodySource {
 public:
  GzipBody(std::unique_ptr<TextPieces> text, std::size_t pieceSize) : text_(std::move(text)), pieceSize_(pieceSize) {}

  Status Init() { return zip_.Init(); }
  std::unique_ptr<TextPieces> TakeText() { return std::move(text_); }

  // `text` is the first piece, the one the answer's status depends on.
  Result<bool> Start(std::string text, std::string& out) {
    textPiece_ = std::move(text);
    return Next(out);
  }

  Result<bool> Next(std::string& out) override {
    do {
      if (textPiece_.empty() && textMore_) {
        auto more = text_->Next(textPiece_, pieceSize_);
        if (!more) return Fail(more.error());
        textMore_ = *more;
      }
      if (Status st = zip_.Write(textPiece_, !textMore_, out); !st) return Fail(st.error());
      textPiece_.clear();
    } while (textMore_ && out.size() < pieceSize_ / 4);
    return textMore_;
  }

 private:
  std::unique_ptr<TextPieces> text_;
  const std::size_t pieceSize_;
  GzipWriter zip_;
  std::string textPiece_;
  bool textMore_ = true;
};

// Keeps a scrape counted in flight until its last piece is written or its connection ends.
class CountedBody : public http::BodySource {
 public:
  CountedBody(std::unique_ptr<http::BodySource> body, Gauge& inFlight) : body_(std::move(body)), inFlight_(inFlight) {}
  ~CountedBody() override { inFlight_.Decrement(); }
  Result<bool> Next(std::string& out) override { return body_->Next(out); }
  bool Quick() const noexcept override { return body_->Quick(); }

 private:
  std::unique_ptr<http::BodySource> body_;
  Gauge& inFlight_;
};

}  // namespace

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

PieceGatherer GathererFor(const Registry& registry, Collectables collectables) {
  return [&registry, collectables = std::move(collectables)] { return GatherPieces(registry, collectables); };
}

namespace {

// The answer's first piece, and the body source of the rest.
void StartAnswer(const PieceGatherer& gather, std::size_t pieceSize, http::Response& response, http::Request& request) {
  std::unique_ptr<TextPieces> text = gather();
  std::string first;
  first.reserve(pieceSize + pieceSize / 8);  // a piece may end with a family beyond its budget
  auto more = text->Next(first, pieceSize);
  if (!more) {
    return http::WriteError(response, "An error has occurred while serving metrics:\n\n" + more.error().Text(), 500);
  }
  response.headers.Set("Content-Type", kTextContentType);
  const bool gzip = GzipAccepted(request.headers.Get("Accept-Encoding"));
  if (!*more) {
    // All of it in one piece: sent whole, with its length.
    if (gzip) {
      if (auto zipped = Gzip(first)) {
        response.headers.Set("Content-Encoding", "gzip");
        first = std::move(*zipped);
      }
    }
    response.body = std::move(first);
    return;
  }
  if (gzip) {
    auto zipped = std::make_unique<GzipBody>(std::move(text), pieceSize);
    if (zipped->Init()) {
      auto zippedMore = zipped->Start(std::move(first), response.body);
      if (!zippedMore) {
        response.body.clear();
        return http::WriteError(response,
                                "An error has occurred while serving metrics:\n\n" + zippedMore.error().Text(), 500);
      }
      response.headers.Set("Content-Encoding", "gzip");
      if (*zippedMore) response.source = std::move(zipped);
      return;
    }
    // Without a compressor the text goes out as it is.
    text = zipped->TakeText();
  }
  response.body = std::move(first);
  response.source = std::make_unique<PlainBody>(std::move(text), pieceSize);
}

}  // namespace

http::Handler StreamingHandlerFor(PieceGatherer gather, std::size_t pieceSize) {
  return [gather = std::move(gather), pieceSize](http::Response& response, http::Request& request) {
    try {
      StartAnswer(gather, pieceSize, response, request);
    } catch (const std::bad_alloc&) {
      // Memory ran short, as it may for any request: 503, as the server answers those, never the
      // 500 of a collectable that failed. Should even this answer find no memory, the server's
      // bare 503 follows.
      response = http::Response{};
      http::WriteError(response, "Service Unavailable", 503);
    }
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
    try {
      next(response, request);
    } catch (...) {
      inFlight.Decrement();  // the server answers what escaped (503 when memory ran short)
      throw;
    }
    if (response.source) {
      response.source = std::make_unique<CountedBody>(std::move(response.source), inFlight);
    } else {
      inFlight.Decrement();
    }
    requests.Add({{"code", std::to_string(response.status)}}).Increment();
  };
}

http::Handler Handler(Registry& registry, Collectables collectables) {
  return InstrumentMetricHandler(registry, StreamingHandlerFor(GathererFor(registry, std::move(collectables))));
}

}  // namespace rw::metrics
