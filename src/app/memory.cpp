#include "app/memory.hpp"

#include <malloc.h>

namespace rw::app {

void ShareOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

}  // namespace rw::app
