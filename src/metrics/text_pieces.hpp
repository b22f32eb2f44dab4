#pragma once
// The scrape's text in pieces, so that a large exposition never exists whole: each piece is
// written under a fresh lock of its collectable, after the last piece went out.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {

// A collectable whose families can be written a run at a time. Its families are only ever added,
// at the end, and never lose their series once they have one, so a scrape that resumes at a
// family's index under a fresh lock writes every family at most once: none twice, which would
// make the scraper reject the whole exposition, and none skipped that was there when the scrape
// began.
class PiecewiseText {
 public:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

  virtual ~PiecewiseText() = default;
  // Appends the families from index `cursor` on, as many as fit into `room` more bytes but at
  // least one; returns the index to resume at, kEnd once the last family is written.
  virtual std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const = 0;
};

// One scrape's text.
class TextPieces {
 public:
  virtual ~TextPieces() = default;
  // Appends the next piece: about `budget` bytes, more when one family is larger (a family is
  // never split). False once the text is complete; an error when a collectable failed.
  virtual Result<bool> Next(std::string& out, std::size_t budget) = 0;
  // True when every piece left is a run of piecewise families: microseconds under a shared lock.
  virtual bool Quick() const noexcept { return false; }
};

// The registry's families, then each collectable's, in registration order: the same text as
// GatherText. The registry and every collectable that is not piecewise are written whole, each
// in one piece; a piecewise collectable goes a run of families at a time.
std::unique_ptr<TextPieces> GatherPieces(const Registry& registry,
                                         std::vector<std::shared_ptr<Collectable>> collectables);

// A collectable's families in the text format, all at once.
void AppendCollectable(std::string& out, const Collectable& collectable);

}  // namespace rw::metrics
