// The committed fuzz corpus (real agents' answers and what the fuzzer grew from them) replayed
// through every datagram path under the normal build, so a parser change that crashes on one of
// them is caught without clang.
#include <gtest/gtest.h>

#include <filesystem>

#include "datagram_paths.hpp"
#include "snmp/client.hpp"
#include "support/source_files.hpp"

namespace rw::snmp {
namespace {

TEST(FuzzCorpus, EveryDatagramIsReadWithoutHarm) {
  const std::filesystem::path dir = rw::testing::SourcePath("fuzz/corpus/snmp");
  ASSERT_TRUE(rw::testing::IsFolder(dir));
  std::size_t files = 0;
  std::size_t answers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string datagram;
    ASSERT_TRUE(rw::testing::ReadFile(entry.path(), datagram));
    fuzzing::ExerciseDatagram(datagram);
    ++files;
    if (auto msg = ParseV2cMessage(datagram);
        msg && ReadV2cAnswer(datagram, static_cast<std::int32_t>(msg->pdu.requestId))) {
      ++answers;
    }
  }
  EXPECT_GT(files, 20u);
  EXPECT_GT(answers, 5u);  // the real SNMPv2c answers among the seeds still read as answers
}

}  // namespace
}  // namespace rw::snmp
