// libFuzzer entry: any bytes as the fleet file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loader_inputs.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rw::fuzzing::SilenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rw::fuzzing::ExerciseFleetFile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
