// libFuzzer entry: any bytes as a datagram received from an agent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "datagram_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rw::snmp::fuzzing::ExerciseDatagram(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
