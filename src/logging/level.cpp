/*
 * Turns levels into their lowercase names and back; parsing searches the name table through
 * LevelName, so the table must keep the order of the Level enum.
 */
#include "logging/level.hpp"

#include "core/ascii.hpp"

namespace rw::logging {

std::string_view LevelName(Level level) noexcept {
  static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  return kNames[static_cast<int>(level)];
}

std::optional<Level> ParseLevel(std::string_view text) noexcept {
  // The longest name, "warning", has 7 characters; longer text is refused before it could overrun
  // the buffer.
  if (text.size() > 7) return std::nullopt;
  char lower[8] = {};
  for (std::size_t i = 0; i < text.size(); ++i) lower[i] = ToLowerAscii(text[i]);
  const std::string_view folded(lower, text.size());
  if (folded == "warn") return Level::Warning;
  for (int i = 0; i <= static_cast<int>(Level::Trace); ++i) {
    if (LevelName(static_cast<Level>(i)) == folded) return static_cast<Level>(i);
  }
  return std::nullopt;
}

}  // namespace rw::logging
