#include "app/memory.hpp"

#include <malloc.h>

namespace rw::app {
namespace {

constexpr int kMapApartBytes = 64 * 1024;

}  // namespace

void SetUpMalloc() {
  mallopt(M_ARENA_MAX, 1);
  // Setting either bound also stops glibc from moving them.
  mallopt(M_MMAP_THRESHOLD, kMapApartBytes);
  mallopt(M_TRIM_THRESHOLD, kMapApartBytes);
}

}  // namespace rw::app
