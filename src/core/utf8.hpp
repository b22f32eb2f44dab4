#pragma once
// UTF-8 as Unicode defines it well-formed (table 3-7): no overlong forms, no surrogates, nothing
// above U+10FFFF. Device texts, log values and JSON answers all read it by these rules.
#include <cstddef>
#include <string>
#include <string_view>

namespace rw {

// One UTF-8 sequence: its code point and its length in bytes. A length of 0 means that no
// well-formed sequence starts there; the caller then treats the first byte alone as invalid.
struct Rune {
  char32_t value;
  std::size_t size;
};

// The sequence at the start of `text`, which must not be empty.
Rune DecodeRune(std::string_view text) noexcept;

// `text` with every run of bytes that is not well-formed UTF-8 replaced by one U+FFFD. A text
// that is already valid (nearly every one) is handed back without a copy.
std::string ToValidUTF8(std::string text);

}  // namespace rw
