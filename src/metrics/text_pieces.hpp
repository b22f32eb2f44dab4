#pragma once
// The scrape's text in pieces, so that a large exposition never exists whole: each piece is
// written under a fresh lock of its collectable, after the last piece went out.

#include <cstddef>
#include <memory>

#include "core/result.hpp"
#include "metrics/collectable.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {

// One scrape's text.
class TextPieces {
 public:
  virtual ~TextPieces() = default;
  // Appends the next piece: about `budget` bytes, more when one family is larger (a family is
  // never split). False once the text is complete; an error when a collectable failed.
  virtual Result<bool> Next(std::string& out, std::size_t budget) = 0;
  // True when every piece left is a run of quick collectables: microseconds under a shared lock.
  virtual bool Quick() const noexcept { return false; }
};

// The registry's families, in one piece, then each collectable's, in registration order, a run of
// families at a time.
std::unique_ptr<TextPieces> GatherPieces(const Registry& registry, Collectables collectables);

}  // namespace rw::metrics
