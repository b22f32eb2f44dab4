#include "http/transfer_coding.hpp"

#include <gtest/gtest.h>

namespace rw::http {
namespace {

TEST(TransferCoding, OnlyAFinalSingleChunkedIsRead) {
  using enum TransferCodingVerdict;
  struct Case {
    unsigned version;
    std::vector<std::string_view> values;
    TransferCodingVerdict verdict;
  };
  const Case cases[] = {
      {11, {}, kReadable},
      {10, {}, kReadable},
      {11, {"chunked"}, kReadable},
      {11, {"Chunked"}, kReadable},
      {11, {" chunked\t"}, kReadable},
      {11, {", ,chunked,"}, kReadable},  // empty list elements count for nothing
      {11, {"xchunked"}, kMalformed},    // no chunked: the body's end cannot be known
      {11, {"chunkedx"}, kMalformed},
      {11, {"chunked;ext=1"}, kMalformed},
      {11, {"chunked, gzip"}, kMalformed},  // chunked not last
      {11, {"chunked", "gzip"}, kMalformed},
      {11, {"chunked, chunked"}, kMalformed},
      {11, {"chunked", "chunked"}, kMalformed},
      {11, {""}, kMalformed},
      {11, {"gzip, chunked"}, kNotImplemented},
      {11, {"gzip", "chunked"}, kNotImplemented},
      {11, {"identity, chunked"}, kNotImplemented},
      {10, {"chunked"}, kMalformed},  // HTTP/1.0 knows no transfer codings
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " HTTP " + std::to_string(c.version));
    EXPECT_EQ(CheckTransferCoding(c.version, c.values), c.verdict);
  }
}

}  // namespace
}  // namespace rw::http
