#pragma once
// The exposition of "/metrics": the text format 0.0.4, gzip when the client accepts it, and the
// handler's own scrape counts. A large text goes out in pieces, written as they are sent.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "http/message.hpp"
#include "metrics/registry.hpp"
#include "metrics/text_pieces.hpp"

namespace rw::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";
// The text written at a time: large enough that a piece costs little beyond its bytes, small enough
// that a scrape of thousands of families holds a small part of them.
inline constexpr std::size_t kPieceSize = 32 * 1024;

// Starts one scrape's text.
using PieceGatherer = std::function<std::unique_ptr<TextPieces>()>;

// The registry's families, then the collectables', in pieces.
PieceGatherer GathererFor(const Registry& registry, Collectables collectables);

// Answers with the text `gather` starts. The first piece is written before the answer: when that
// fails, the answer is 500 with the error's text. A text of one piece goes out whole, with its
// length; a longer one in pieces of about `pieceSize` (compressed one by one for gzip), and an
// error after the first piece cuts the answer short.
http::Handler StreamingHandlerFor(PieceGatherer gather, std::size_t pieceSize = kPieceSize);

// Counts the scrapes that `next` answers by status code, and those in flight, in two families
// registered in `registry`. A scrape answered in pieces is in flight until its last piece is
// written or its connection ends.
http::Handler InstrumentMetricHandler(Registry& registry, http::Handler next);

// The handler of "/metrics": the registry's families, then `collectables`, instrumented in
// `registry`.
http::Handler Handler(Registry& registry, Collectables collectables);

// Whether an Accept-Encoding value accepts gzip.
bool GzipAccepted(std::string_view acceptEncoding) noexcept;

}  // namespace rw::metrics
