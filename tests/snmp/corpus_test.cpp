// The committed fuzz corpus (real agents' answers and what the fuzzer grew from them) replayed
// through every datagram path under the normal build, so a parser change that crashes on one of
// them is caught without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "datagram_paths.hpp"
#include "snmp/client.hpp"

namespace rw::snmp {
namespace {

TEST(FuzzCorpus, EveryDatagramIsReadWithoutHarm) {
  const char* source = std::getenv("RW_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path dir = std::filesystem::path(source) / "fuzz" / "corpus" / "snmp";
  std::size_t files = 0;
  std::size_t answers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string datagram = bytes.str();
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
