#include "core/errno_text.hpp"

#include <cstring>

namespace rw {

std::string ErrnoText(int err) {
  char buffer[256];
  // The GNU form: it returns either a static text or `buffer`, always terminated.
  return ::strerror_r(err, buffer, sizeof buffer);
}

}  // namespace rw
