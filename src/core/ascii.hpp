#pragma once
// ASCII letter case and character classes. Keys, header names, level names and metric names
// fold or classify only ASCII letters, whatever the locale: a locale must never change what a
// configuration key or an HTTP header matches.
#include <string>
#include <string_view>

namespace rw {

constexpr bool IsAsciiUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlphaNumeric(char c) noexcept { return IsAsciiUpper(c) || IsAsciiLower(c) || IsAsciiDigit(c); }

constexpr char ToLowerAscii(char c) noexcept { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpperAscii(char c) noexcept { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal but for the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b) noexcept;

// `text` with its first letter in lower case: a system's message ("Address already in use")
// read as the end of one of our error texts ("bind: address already in use").
std::string LowerFirst(std::string text);

}  // namespace rw
