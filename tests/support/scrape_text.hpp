#pragma once
// A scrape's text whole, written the way "/metrics" writes it (from a cursor, a piece at a time),
// for tests that compare it with what they expect.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "metrics/exposition.hpp"
#include "metrics/text_pieces.hpp"

namespace rw::testing {

// A collectable's families, in runs of about `room` bytes.
inline std::string CollectedText(const metrics::Collectable& collectable, std::size_t room = metrics::kPieceSize) {
  std::string out;
  for (std::size_t cursor = 0; cursor != metrics::Collectable::kEnd;) {
    cursor = collectable.AppendTextFrom(out, cursor, room);
  }
  return out;
}

// The registry's families, then the collectables', in pieces of `pieceSize`; the first error.
inline Result<std::string> ScrapeText(const metrics::Registry& registry, metrics::Collectables collectables,
                                      std::size_t pieceSize = metrics::kPieceSize) {
  const std::unique_ptr<metrics::TextPieces> pieces = metrics::GatherPieces(registry, std::move(collectables));
  std::string out;
  for (;;) {
    const Result<bool> more = pieces->Next(out, pieceSize);
    if (!more) return Fail(more.error());
    if (!*more) return out;
  }
}

}  // namespace rw::testing
