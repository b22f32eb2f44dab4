#pragma once
// JSON string values, written the same way for health answers and JSON log lines.
#include <string>
#include <string_view>

namespace rw {

// Appends `text` as a JSON string with its quotes: the two-character escapes \" \\ \b \f \n \r \t,
// other control characters as \u00XX; <, > and & as \u003c, \u003e, \u0026 and the line and
// paragraph separators as \u2028, \u2029, so the text is safe inside HTML and JavaScript too;
// every byte that is not well-formed UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view text);

// "\u" and four lower-case hex digits of a code point of the Basic Multilingual Plane.
void AppendUnicodeEscape(std::string& out, char32_t c);

}  // namespace rw
