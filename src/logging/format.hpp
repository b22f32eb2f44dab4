#pragma once
// Line layouts: the key=value text layout and the JSON layout, and their timestamps.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "logging/level.hpp"

namespace rw::logging {

struct CallSite;  // logging/log.hpp

enum class Layout : std::uint8_t {
  InitialText,  // text with whole-second timestamps: the state before InitLogger
  Text,
  Json,
};

// Everything one line shows. `site` is null when caller reporting is off.
struct Entry {
  Level level;
  std::chrono::system_clock::time_point time;
  std::string_view message;
  const CallSite* site;
  const Error* error;
};

// Appends the whole line, ending with a line feed.
void AppendLine(std::string& out, Layout layout, const Entry& entry);

// A time as whole seconds since the epoch and the milliseconds past them (0-999).
struct WholeSeconds {
  std::time_t seconds;
  long millis;
};
WholeSeconds SplitSeconds(std::chrono::system_clock::time_point time);

// Local time, "2025-04-25T16:12:32.123+02:00" (or "...Z" at a zero offset); without the
// fraction when `milliseconds` is false.
void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point time, bool milliseconds);

// A text-layout value: bare when empty or made only of letters, digits and -./@^_+; otherwise
// quoted with backslash escapes.
void AppendTextValue(std::string& out, std::string_view value);

}  // namespace rw::logging
