/*
 * Feeds CheckTransferCoding an HTTP version with a list of coding values and compares the verdict.
 * Readable covers no coding at all or, in HTTP/1.1, chunked alone. Another coding before a final
 * chunked is NotImplemented, and whatever else the table holds is Malformed.
 */
#include "http/detail/transfer_coding.hpp"

#include <gtest/gtest.h>

namespace rw::http {
namespace {

TEST(TransferCoding, OnlyAFinalSingleChunkedIsRead) {
  using enum TransferCodingVerdict;
  struct Case {
    // Major and minor digits run together: 10 is HTTP/1.0, 11 is HTTP/1.1.
    unsigned version;
    // Codings are split by commas as well as by element, so {"gzip, chunked"} and {"gzip",
    // "chunked"} must get the same verdict.
    std::vector<std::string_view> values;
    TransferCodingVerdict verdict;
  };
  const Case cases[] = {
      {11, {}, Readable},
      {10, {}, Readable},
      {11, {"chunked"}, Readable},
      {11, {"Chunked"}, Readable},
      {11, {" chunked\t"}, Readable},
      {11, {", ,chunked,"}, Readable},  // empty list elements count for nothing
      {11, {"xchunked"}, Malformed},    // no chunked: the body's end cannot be known
      {11, {"chunkedx"}, Malformed},
      {11, {"chunked;ext=1"}, Malformed},
      {11, {"chunked, gzip"}, Malformed},  // chunked not last
      {11, {"chunked", "gzip"}, Malformed},
      {11, {"chunked, chunked"}, Malformed},
      {11, {"chunked", "chunked"}, Malformed},
      {11, {""}, Malformed},
      {11, {"gzip, chunked"}, NotImplemented},
      {11, {"gzip", "chunked"}, NotImplemented},
      {11, {"identity, chunked"}, NotImplemented},
      {10, {"chunked"}, Malformed},  // HTTP/1.0 knows no transfer codings
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " HTTP " + std::to_string(c.version));
    EXPECT_EQ(CheckTransferCoding(c.version, c.values), c.verdict);
  }
}

}  // namespace
}  // namespace rw::http
