#pragma once
// Signed 64-bit decimal integers as the fleet file and the RSU number write them: an optional
// leading "+" or "-", then digits only (leading zeros allowed), nothing else.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace rw::service {

inline constexpr Sentinel ErrSyntax{"invalid syntax"};
inline constexpr Sentinel ErrRange{"value out of range"};

// Errors read `parsing "TEXT": invalid syntax` or `parsing "TEXT": value out of range`.
Result<std::int64_t> ParseInt64(std::string_view text);

// An unsigned decimal of at most `bits` bits: digits only, no sign. Errors as above.
Result<std::uint64_t> ParseUint(std::string_view text, int bits);

}  // namespace rw::service
