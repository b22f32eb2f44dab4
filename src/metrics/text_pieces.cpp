/*
 * Produces one scrape's text over repeated Next calls: first the registry's families in one piece,
 * then the collectables in order. The position is kept as a collectable index and a cursor within
 * it, so a call resumes where the last one stopped.
 */
#include "metrics/text_pieces.hpp"

#include <exception>
#include <new>

#include "metrics/registry.hpp"
#include "metrics/text_format.hpp"

namespace rw::metrics {
namespace {

class CollectedPieces : public TextPieces {
 public:
  CollectedPieces(const Registry& registry, Collectables collectables)
      : registry_(registry), collectables_(std::move(collectables)) {}

  Result<bool> Next(std::string& out, std::size_t budget) override {
    const std::size_t start = out.size();
    try {
      if (!registryWritten_) {
        AppendFamilies(out, registry_.Collect());
        registryWritten_ = true;
      }
      // The budget counts only what this call appended, not what the string held before. The
      // registry's text counts too, so a large one leaves the collectables to the next call.
      while (next_ < collectables_.size() && out.size() - start < budget) {
        cursor_ = collectables_[next_]->AppendTextFrom(out, cursor_, budget - (out.size() - start));
        // Not at its end yet: the same collectable goes on from the new cursor, now if budget is
        // left, otherwise in the next call.
        if (cursor_ != Collectable::kEnd) continue;
        ++next_;
        cursor_ = 0;
      }
    } catch (const std::bad_alloc&) {
      throw;  // not the collectable's failure: the server answers it as memory running short
    } catch (const std::exception& e) {
      return Fail(Error(e.what()));
    }
    // False can come with text just appended, so the caller must still send that last piece.
    return next_ < collectables_.size();
  }

  bool Quick() const noexcept override {
    if (!registryWritten_) return false;
    for (std::size_t i = next_; i < collectables_.size(); ++i) {
      if (!collectables_[i]->Quick()) return false;
    }
    return true;
  }

 private:
  // Held by reference, so the registry must outlive this object.
  const Registry& registry_;
  const Collectables collectables_;
  bool registryWritten_ = false;
  std::size_t next_ = 0;    // the collectable being written
  std::size_t cursor_ = 0;  // where in it
};

}  // namespace

std::unique_ptr<TextPieces> GatherPieces(const Registry& registry, Collectables collectables) {
  return std::make_unique<CollectedPieces>(registry, std::move(collectables));
}

}  // namespace rw::metrics
