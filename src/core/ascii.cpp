/*
 * Compares and converts text byte by byte through ToLowerAscii, so bytes outside A to Z, UTF-8
 * sequences included, stay as they are.
 */
#include "core/ascii.hpp"

namespace rw {

bool EqualFoldAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = ToLowerAscii(text[0]);
  return text;
}

}  // namespace rw
