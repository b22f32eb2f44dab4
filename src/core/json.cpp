#include "core/json.hpp"

#include "core/utf8.hpp"

namespace rw {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape of an ASCII character, or an empty view when it stands as it is.
std::string_view ShortEscape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace

void AppendUnicodeEscape(std::string& out, char32_t c) {
  out.append("\\u");
  // Highest digit first: 0x2028 gives 2, 0, 2, 8. Bits above the low 16 would be lost.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xf]);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const char c = text[0];
    if (static_cast<unsigned char>(c) < 0x80) {
      text.remove_prefix(1);
      if (const std::string_view escape = ShortEscape(c); !escape.empty()) {
        out.append(escape);
      } else if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&') {
        AppendUnicodeEscape(out, static_cast<unsigned char>(c));
      } else {
        out.push_back(c);
      }
      continue;
    }
    const Rune rune = DecodeRune(text);
    if (rune.size == 0) {
      out.append("\\ufffd");
      // Skips a single byte and decodes again from the next, so E2 80 at the end of the text gives
      // two escapes.
      text.remove_prefix(1);
      continue;
    }
    if (rune.value == 0x2028 || rune.value == 0x2029) {
      AppendUnicodeEscape(out, rune.value);
    } else {
      out.append(text.substr(0, rune.size));
    }
    text.remove_prefix(rune.size);
  }
  out.push_back('"');
}

}  // namespace rw
