#include "large_heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace rw::tools {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHeapStep = std::size_t{256} << 20;

}  // namespace

void PrepareLargeHeap() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapStep / 4));  // large blocks from the heap too
  mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
  // An allocation larger than what the heap has left moves its end by the whole step.
  void* first = std::malloc(kHugePage);
  const auto begin = (reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
  std::free(first);
}

}  // namespace rw::tools
