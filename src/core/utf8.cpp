/*
 * Decodes UTF-8 one sequence at a time and repairs text with the same decoder. ToValidUTF8
 * measures the valid prefix first and rebuilds the text only from the first bad byte on.
 */
#include "core/utf8.hpp"

namespace rw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes up to the first that does not start a well-formed sequence.
std::size_t ValidPrefix(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = DecodeRune(text.substr(i)).size;
    if (n == 0) break;
    i += n;
  }
  return i;
}

}  // namespace

Rune DecodeRune(std::string_view text) noexcept {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t min = 0;
  // 0xc0 and 0xc1 could only start overlong forms, so they end in the refusal below, like stray
  // continuation bytes and leads above 0xf4.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    size = 2, value = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    size = 3, value = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    size = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < size) return {0, 0};
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xc0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20ac.
    value = (value << 6) | (b & 0x3f);
  }
  // Catches what the lead byte cannot show: E0 80 80 has the right shape but decodes to 0, below
  // 0x800.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {0, 0};
  return {value, size};
}

std::string ToValidUTF8(std::string text) {
  std::size_t i = ValidPrefix(text);
  if (i == text.size()) return text;

  std::string out(text, 0, i);
  bool inInvalidRun = false;
  while (i < text.size()) {
    const std::size_t n = DecodeRune(std::string_view(text).substr(i)).size;
    if (n == 0) {
      // Only the first bad byte of a run writes the replacement; a valid sequence ends the run.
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

}  // namespace rw
