#pragma once
// The C library's text for an errno value, e.g. "No such file or directory".
#include <string>

namespace rw {

// Safe to call from any thread, unlike std::strerror.
std::string ErrnoText(int err);

}  // namespace rw
