#include <cstdint>

#include "snmp/values.hpp"

namespace rw::snmp {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i] (Unicode table 3-7), or 0 when none
// starts there: overlong forms, surrogates and code points above U+10FFFF are not well-formed.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  auto continuation = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < text.size() && byte(k) >= lo && byte(k) <= hi;
  };
  unsigned b = byte(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b == 0xED ? 0x9F : 0xBF;
    return continuation(i + 1, lo, hi) && continuation(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned lo = b == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
    return continuation(i + 1, lo, hi) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string ToValidUTF8(std::string text) {
  std::size_t i = 0;
  // Most device texts are ASCII or valid UTF-8: hand them back without copying.
  while (i < text.size()) {
    std::size_t n = SequenceLength(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return text;

  std::string out(text, 0, i);
  bool inInvalidRun = false;
  while (i < text.size()) {
    std::size_t n = SequenceLength(text, i);
    if (n == 0) {
      if (!inInvalidRun) out.append(kReplacement);
      inInvalidRun = true;
      ++i;
      continue;
    }
    inInvalidRun = false;
    out.append(text, i, n);
    i += n;
  }
  return out;
}

}  // namespace rw::snmp
