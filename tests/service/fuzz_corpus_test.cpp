// The committed fuzz corpora of the two YAML loaders (hand-written seeds and what the fuzzers grew
// from them) replayed under the normal build, so a loader change that crashes or hangs on one of
// them is caught without clang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loader_inputs.hpp"
#include "support/scoped_logger.hpp"

namespace rw::fuzzing {
namespace {

struct Replayed {
  std::size_t files = 0;
  std::size_t accepted = 0;
};

// Every file of fuzz/corpus/CORPUS through `exercise`, with the loaders' warnings silenced for
// the replay only.
Replayed Replay(const char* corpus, bool (*exercise)(std::string_view)) {
  const char* source = std::getenv("RW_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  Replayed replayed;
  if (source == nullptr) return replayed;
  const testing::ScopedLogger quiet(testing::ScopedLogger::Start::Silent);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(source) / "fuzz" / "corpus" / corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ++replayed.files;
    if (exercise(text.str())) ++replayed.accepted;
  }
  return replayed;
}

TEST(FuzzCorpus, EveryServiceConfigurationIsReadWithoutHarm) {
  const Replayed replayed = Replay("config", ExerciseServiceConfig);
  EXPECT_GT(replayed.files, 5u);
  EXPECT_GT(replayed.accepted, 1u);  // the demo's and the complete seed still load
}

TEST(FuzzCorpus, EveryFleetFileIsReadWithoutHarm) {
  const Replayed replayed = Replay("fleet", ExerciseFleetFile);
  EXPECT_GT(replayed.files, 5u);
  EXPECT_GT(replayed.accepted, 1u);
}

}  // namespace
}  // namespace rw::fuzzing
