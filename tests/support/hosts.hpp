#pragma once
// Host names for tests of name resolution that must not depend on the machine's network.
#include <string>

namespace rw::testing {

// A name no resolver can ask for (one label longer than the 63 octets RFC 1035 allows): the lookup
// fails at once, on a machine with a network or without one, instead of waiting on a DNS server.
inline const std::string kUnresolvableHost = std::string(64, 'a') + ".invalid";

}  // namespace rw::testing
