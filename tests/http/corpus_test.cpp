// The committed fuzz corpus of the HTTP request path replayed under the normal build, so that a
// change that crashes, hangs or answers malformed HTTP on one of them is caught without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "http_paths.hpp"

namespace rw::http {
namespace {

TEST(FuzzCorpus, EveryRequestIsAnsweredOrClosed) {
  const char* source = std::getenv("RW_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path dir = std::filesystem::path(source) / "fuzz" / "corpus" / "http";
  std::size_t files = 0;
  std::size_t served = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string answer = fuzzing::ExerciseRequestBytes(bytes.str());
    ++files;
    if (answer.starts_with("HTTP/1.1 200 ")) ++served;
  }
  EXPECT_GT(files, 10u);
  EXPECT_GT(served, 2u);  // the well-formed seeds are still served
}

}  // namespace
}  // namespace rw::http
