#pragma once
// What a scrape writes beside the registry's families (the process collector, the device
// families, the poll statistics): one interface, the text format 0.0.4 appended from a cursor, so
// that a large exposition never exists whole.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace rw::metrics {

// Families are only ever added, at the end, and never lose their series once they have one, so
// a scrape that resumes at a family's index under a fresh lock writes every family at most once:
// none twice, which would make the scraper reject the whole exposition, and none skipped that
// was there when the scrape began.
class Collectable {
 public:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

  virtual ~Collectable() = default;
  // Appends the families from index `cursor` on (0: the first), as many as fit into `room` more
  // bytes but at least one; returns the index to resume at, kEnd once the last family is written.
  // A collectable that reads its figures from the system writes them all in one call.
  virtual std::size_t AppendTextFrom(std::string& out, std::size_t cursor, std::size_t room) const = 0;
  // True when writing takes microseconds under a shared lock, without a system call.
  virtual bool Quick() const noexcept { return false; }
};

// What a scrape writes after the registry's families, in this order: the entry lists them.
using Collectables = std::vector<std::shared_ptr<const Collectable>>;

}  // namespace rw::metrics
