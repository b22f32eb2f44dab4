#pragma once
// Durations in the familiar "1m30s" syntax: one or more decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, ms, s, m, h), with an optional leading sign; "0" alone is zero.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw {

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The short form used in messages, e.g. "1m30s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace rw
