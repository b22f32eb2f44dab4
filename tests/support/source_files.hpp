#pragma once
// Files of the source tree that tests read: fixtures and the committed fuzz corpora. Where the tree
// lies comes from the build (RW_SOURCE_DIR, a compile definition of every test executable), never
// from the environment or the working directory, so a test binary run by hand finds them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace rw::testing {

inline std::filesystem::path SourcePath(std::string_view relative) {
  return std::filesystem::path(RW_SOURCE_DIR) / relative;
}

// The whole file in `text`; a file that cannot be read fails the check with its path:
// ASSERT_TRUE(ReadFile(SourcePath("tests/config/testdata/a.yml"), text)).
inline ::testing::AssertionResult ReadFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) return ::testing::AssertionFailure() << "cannot read " << path.string();
  text = bytes.str();
  return ::testing::AssertionSuccess();
}

// A folder of fixtures or of a fuzz corpus; one that is missing fails the check with its path.
inline ::testing::AssertionResult IsFolder(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no folder " << path.string();
}

}  // namespace rw::testing
