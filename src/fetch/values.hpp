#pragma once
// Decoding of one variable binding into a plain value, and the preferred-type conversion of
// fetched scalar values. Pure apart from log lines: safe on every poller thread at once.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "fetch/walk_item.hpp"
#include "logging/level.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::fetch {

inline constexpr Sentinel ErrNotFound{"oid property not found"};
inline constexpr Sentinel ErrUnexpected{"unexpected error from snmp call"};
inline constexpr Sentinel ErrSnmpErrorCode{"snmp client returned error code"};

// The plain value of a binding; the format matters only for OctetString ("hex").
Result<Value> parseValue(const snmp::VarBind& binding, std::string_view format);

// Whether parseValue may print the binding's name (in the error line of a value it cannot use). A
// caller that keeps bindings only to parse them later keeps the names of these alone.
bool NameNeededToParse(const snmp::VarBind& binding) noexcept;

// Text of an OctetString value, always valid UTF-8.
Result<std::string> parseString(const snmp::VarBindValue& value, std::string_view format);

// The level of the line for a value parseValue refused: debug when the device holds no such object
// (ErrNotFound, which a device answers for every column it lacks), error for anything else.
logging::Level ParseFailureLevel(const Error& error) noexcept;

// The value converted to `preferred` ("float" is the only conversion); never fails.
Value convertToPreferred(std::string_view preferred, Value value);

}  // namespace rw::fetch
