// The committed fuzz corpora of the two YAML loaders (hand-written seeds and what the fuzzers grew
// from them) replayed under the normal build, so a loader change that crashes or hangs on one of
// them is caught without clang.
#include <gtest/gtest.h>

#include <filesystem>

#include "loader_inputs.hpp"
#include "support/scoped_logger.hpp"
#include "support/source_files.hpp"

namespace rw::fuzzing {
namespace {

struct Replayed {
  std::size_t files = 0;
  std::size_t accepted = 0;
};

// Every file of fuzz/corpus/CORPUS through `exercise`, with the loaders' warnings silenced for
// the replay only.
Replayed Replay(const char* corpus, bool (*exercise)(std::string_view)) {
  Replayed replayed;
  const std::filesystem::path dir = testing::SourcePath("fuzz/corpus/") / corpus;
  EXPECT_TRUE(testing::IsFolder(dir));
  if (!testing::IsFolder(dir)) return replayed;
  const testing::ScopedLogger quiet(testing::ScopedLogger::Start::Silent);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string text;
    EXPECT_TRUE(testing::ReadFile(entry.path(), text));
    ++replayed.files;
    if (exercise(text)) ++replayed.accepted;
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
