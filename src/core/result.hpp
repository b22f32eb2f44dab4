#pragma once
// Operations return a value or an Error; there are no exceptions across module boundaries.
#include <expected>

#include "core/error.hpp"

namespace rw {

template <typename T>
using Result = std::expected<T, Error>;

// Error-or-none: `Status` holds nothing on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(const Sentinel& sentinel) { return std::unexpected<Error>(Error(sentinel)); }

}  // namespace rw
