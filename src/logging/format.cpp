/*
 * Renders a log entry as one line of text pairs or one JSON object, appended to the caller's
 * string. AppendLine picks the layout, and both layouts take their time from AppendTimestamp. Text
 * values pass through AppendTextValue, which writes them bare or quoted; JSON values are left to
 * AppendJsonString. No state is kept between calls.
 */
#include "logging/format.hpp"

#include <ctime>

#include "core/ascii.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"  // CallSite

namespace rw::logging {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, std::string_view prefix, unsigned byte) {
  out.append(prefix);
  out.push_back(kHex[(byte >> 4) & 0xf]);
  out.push_back(kHex[byte & 0xf]);
}

// Writes the lowest `width` decimal digits, filled with zeros on the left: 7 at width 3 gives
// "007". `width` may be at most 8, the size of the buffer, and `value` must not be negative, as %
// would then give a negative digit.
void AppendDigits(std::string& out, long value, int width) {
  char buffer[8];
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(width));
}

// Non-ASCII code points that are not printable: the C1 controls and the few format and
// separator characters that would break a line or hide text.
bool IsNonPrintable(char32_t c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0xad || c == 0x2028 || c == 0x2029 || c == 0xfeff ||
         (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || c == 0xfffe || c == 0xffff;
}

// A blank, '=', ':' or '"' is outside this set, so a call site such as "a.cpp:12" is written in
// quotes.
bool IsBareTextByte(char c) {
  return IsAsciiAlphaNumeric(c) || c == '-' || c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

// `bytes` is the encoded form of `c`, copied unchanged when no escape applies.
void AppendQuotedRune(std::string& out, char32_t c, std::string_view bytes) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\a':
      out.append("\\a");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\v':
      out.append("\\v");
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    AppendHexByte(out, "\\x", c);
  } else if (c >= 0x80 && IsNonPrintable(c)) {
    AppendUnicodeEscape(out, c);
  } else {
    out.append(bytes);
  }
}

// Every byte that is not part of well-formed UTF-8 is shown on its own as \xNN.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (r.size == 0) {
      AppendHexByte(out, "\\x", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    AppendQuotedRune(out, r.value, s.substr(0, r.size));
    s.remove_prefix(r.size);
  }
  out.push_back('"');
}

// The key is written as it stands, so it must need no quoting; the callers here pass literals.
void AppendTextPair(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(' ');
  out.append(key);
  out.push_back('=');
  AppendTextValue(out, value);
}

// Every member but the leading "@timestamp".
void AppendJsonMember(std::string& out, std::string_view key, std::string_view value) {
  out.append(",\"");
  out.append(key);
  out.append("\":");
  AppendJsonString(out, value);
}

// A null `site` or `error` leaves out its pairs, and so does an empty message, which AppendJson
// writes as an empty string instead. A line break inside a value comes out escaped, so the closing
// '\n' is the only one in the entry.
void AppendText(std::string& out, const Entry& e, bool milliseconds) {
  out.append("time=\"");
  AppendTimestamp(out, e.time, milliseconds);
  out.push_back('"');
  AppendTextPair(out, "level", LevelName(e.level));
  if (!e.message.empty()) AppendTextPair(out, "msg", e.message);
  if (e.site != nullptr) {
    AppendTextPair(out, "func", e.site->func);
    AppendTextPair(out, "file", e.site->file);
  }
  if (e.error != nullptr) AppendTextPair(out, "error", e.error->Text());
  out.push_back('\n');
}

// Members in byte order of their keys: @timestamp, error, file, func, level, message.
void AppendJson(std::string& out, const Entry& e) {
  out.append("{\"@timestamp\":\"");
  AppendTimestamp(out, e.time, true);
  out.push_back('"');
  if (e.error != nullptr) AppendJsonMember(out, "error", e.error->Text());
  if (e.site != nullptr) {
    AppendJsonMember(out, "file", e.site->file);
    AppendJsonMember(out, "func", e.site->func);
  }
  AppendJsonMember(out, "level", LevelName(e.level));
  AppendJsonMember(out, "message", e.message);
  out.append("}\n");
}

}  // namespace

WholeSeconds SplitSeconds(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  WholeSeconds out{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000)};
  // Division truncates towards zero, so times before 1970 leave a negative remainder: -1 ms splits
  // into 0 s and -1 ms, and is turned into -1 s and 999 ms. AppendDigits relies on the millis
  // being 0 to 999.
  if (out.millis < 0) {
    out.millis += 1000;
    --out.seconds;
  }
  return out;
}

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point time, bool milliseconds) {
  const WholeSeconds split = SplitSeconds(time);
  std::tm local{};
  // The _r form fills our own `local`; plain localtime shares one buffer between threads.
  localtime_r(&split.seconds, &local);
  AppendDigits(out, local.tm_year + 1900L, 4);
  out.push_back('-');
  AppendDigits(out, local.tm_mon + 1L, 2);
  out.push_back('-');
  AppendDigits(out, local.tm_mday, 2);
  out.push_back('T');
  AppendDigits(out, local.tm_hour, 2);
  out.push_back(':');
  AppendDigits(out, local.tm_min, 2);
  out.push_back(':');
  AppendDigits(out, local.tm_sec, 2);
  if (milliseconds) {
    out.push_back('.');
    AppendDigits(out, split.millis, 3);
  }
  // tm_gmtoff counts seconds east of UTC, here cut to minutes: -12600 becomes -210 and is written
  // "-03:30".
  long offset = local.tm_gmtoff / 60;
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  // The sign is already written; both AppendDigits calls below need a value that is not negative.
  if (offset < 0) offset = -offset;
  AppendDigits(out, offset / 60, 2);
  out.push_back(':');
  AppendDigits(out, offset % 60, 2);
}

// One byte outside the bare set puts the whole value in quotes. Nothing is appended before that is
// known, so no half-written bare value precedes the quote. An empty value adds nothing, leaving
// "key=".
void AppendTextValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (!IsBareTextByte(c)) {
      AppendQuoted(out, value);
      return;
    }
  }
  out.append(value);
}

// Appends without clearing `out`. The two text layouts differ only in the milliseconds of the
// time, which JSON always has.
void AppendLine(std::string& out, Layout layout, const Entry& entry) {
  switch (layout) {
    case Layout::InitialText:
      AppendText(out, entry, false);
      return;
    case Layout::Text:
      AppendText(out, entry, true);
      return;
    case Layout::Json:
      AppendJson(out, entry);
      return;
  }
}

}  // namespace rw::logging
