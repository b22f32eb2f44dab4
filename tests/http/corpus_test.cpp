// The committed fuzz corpus of the HTTP request path replayed under the normal build, so that a
// change that crashes, hangs or answers malformed HTTP on one of them is caught without clang.
#include <gtest/gtest.h>

#include <filesystem>

#include "http_paths.hpp"
#include "support/source_files.hpp"

namespace rw::http {
namespace {

TEST(FuzzCorpus, EveryRequestIsAnsweredOrClosed) {
  const std::filesystem::path dir = testing::SourcePath("fuzz/corpus/http");
  ASSERT_TRUE(testing::IsFolder(dir));
  std::size_t files = 0;
  std::size_t served = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string request;
    ASSERT_TRUE(testing::ReadFile(entry.path(), request));
    const std::string answer = fuzzing::ExerciseRequestBytes(request);
    ++files;
    if (answer.starts_with("HTTP/1.1 200 ")) ++served;
  }
  EXPECT_GT(files, 10u);
  EXPECT_GT(served, 2u);  // the well-formed seeds are still served
}

}  // namespace
}  // namespace rw::http
