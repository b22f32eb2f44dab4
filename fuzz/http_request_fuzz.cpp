// libFuzzer entry: any bytes as what a client sends to the HTTP server.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rw::http::fuzzing::ExerciseRequestBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
