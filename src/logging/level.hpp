#pragma once
// The logger's levels, apart from the logger: what an output and a line layout need of them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace rw::logging {

// Most severe first; an output accepts an entry whose level is at least as severe as its own.
enum class Level : std::uint8_t { Panic, Fatal, Error, Warning, Info, Debug, Trace };

std::string_view LevelName(Level level) noexcept;
// Case-insensitive; "warn" and "warning" both name Warning. Anything else (also "") is no level.
std::optional<Level> ParseLevel(std::string_view text) noexcept;

}  // namespace rw::logging
