#pragma once
// Every path a received datagram takes through the SNMP client, callable without a socket: the
// fuzz target and the corpus regression test both drive it.
#include <string_view>

namespace rw::snmp::fuzzing {

void ExerciseDatagram(std::string_view datagram);

}  // namespace rw::snmp::fuzzing
