/*
 * Pins the BER encoding used for SNMP to exact bytes, written as hex, and checks that malformed
 * input is refused. Writer appends to a string the caller owns, Reader hands out one
 * tag-length-value element after another, and the free functions decode an element's content.
 * Valid values are sent both ways where possible; the refusals cover empty, truncated, over-long
 * and overflowing input.
 */
#include "snmp/ber.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/scripted_agent.hpp"

namespace rw::snmp::ber {
namespace {

using testing::Hex;
using testing::Unhex;

// Content is the shortest two's complement form. 128 needs a leading zero byte (0080), since 80
// alone means -128, and -129 needs two bytes (ff7f).
TEST(Ber, IntegersEncodeMinimallyAndRoundTrip) {
  struct Case {
    std::int64_t value;
    std::string hex;
  };
  const Case cases[] = {{0, "020100"},
                        {127, "02017f"},
                        {128, "02020080"},
                        {-1, "0201ff"},
                        {-128, "020180"},
                        {-129, "0202ff7f"},
                        {2147483647, "02047fffffff"},
                        {std::numeric_limits<std::int64_t>::min(), "02088000000000000000"}};
  for (const Case& c : cases) {
    std::string out;
    Writer(out).Integer(c.value);
    EXPECT_EQ(Hex(out), c.hex) << c.value;
    Reader r(out);
    auto tlv = r.Next();
    ASSERT_TRUE(tlv);
    EXPECT_EQ(DecodeInteger(tlv->content).value(), c.value);
  }
}

// A 32-bit value may take four bytes, or five if the first is zero. Six bytes are refused even
// when all are zero. Without the extra byte, ffffffff is still read as 4294967295 and not as -1.
TEST(Ber, UnsignedAllowsOnlyOneSignByte) {
  EXPECT_EQ(DecodeUnsigned(Unhex("00ffffffff"), 32).value(), 0xffffffffu);
  EXPECT_EQ(DecodeUnsigned(Unhex("ffffffff"), 32).value(), 0xffffffffu);
  EXPECT_EQ(DecodeUnsigned(Unhex("00ffffffffffffffff"), 64).value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(DecodeUnsigned(Unhex("0100000000"), 32));
  EXPECT_FALSE(DecodeUnsigned(Unhex("000000000000"), 32));
  EXPECT_FALSE(DecodeUnsigned("", 32));
  EXPECT_FALSE(DecodeInteger(""));
  EXPECT_FALSE(DecodeInteger(Unhex("000000000000000001")));
}

// The first two arcs share one number, 40 * X + Y: 1.3 gives 43 (2b), 2.999 gives 1079, written in
// base 128 as 88 37. In the same way 2021 = 15 * 128 + 101 becomes 8f 65.
TEST(Ber, OidsEncodeAndPrintWithLeadingDot) {
  struct Case {
    std::string_view text;
    std::string_view hex;
    std::string_view printed;
  };
  const Case cases[] = {
      {".1.3.6.1.2.1.1.1.0", "06082b06010201010100", ".1.3.6.1.2.1.1.1.0"},
      {"1.3.6.1.4.1.2021.10.1.3.1", "060b2b060104018f650a010301", ".1.3.6.1.4.1.2021.10.1.3.1"},
      {"1.3.6.1.4294967295", "06082b06018fffffff7f", ".1.3.6.1.4294967295"},
      {"2.999.1", "0603883701", ".2.999.1"},
      {".1", "060128", ".1.0"},  // a lone arc goes out as X.0
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Writer(out).Oid(c.text)) << c.text;
    EXPECT_EQ(Hex(out), c.hex) << c.text;
    std::string printed;
    // Skips the tag and a one-byte length, which holds as long as the content stays below 128
    // bytes.
    ASSERT_TRUE(AppendOidText(std::string_view(out).substr(2), printed));
    EXPECT_EQ(printed, c.printed);
  }
}

// Among the bad texts, "3.1" has a first arc above 2, "1.40" a second arc above 39 under 1, and
// 4294967296 no longer fits 32 bits.
TEST(Ber, InvalidOidTextsAreRefused) {
  for (std::string_view bad :
       {"", ".", "..1", "1..3", "1.3.", "a.b", "3.1", "1.40", "1.3.4294967296", "1.3.-1", "1. 3"}) {
    std::string out;
    EXPECT_FALSE(Writer(out).Oid(bad)) << bad;
  }
  std::string longOid = "1.3";
  // Makes 2 + 127 = 129 arcs, one more than the 128 an SNMP OID may have.
  for (int i = 0; i < 127; ++i) longOid += ".1";
  std::string out;
  EXPECT_FALSE(Writer(out).Oid(longOid));
}

// A set high bit means that the arc goes on: "2b06ff" and "2b81" stop inside one. "2b8001" pads an
// arc with a leading 80, and the last one overflows 32 bits.
TEST(Ber, MalformedOidContentIsRefused) {
  for (std::string_view hex : {"", "2b8001", "2b06ff", "2b81", "2bffffffffffffffffff7f"}) {
    std::string text;
    EXPECT_FALSE(AppendOidText(Unhex(hex), text)) << hex;
  }
}

TEST(Ber, ReaderRefusesMalformedHeaders) {
  struct Case {
    std::string_view hex;
    std::string_view why;
  };
  const Case cases[] = {
      {"", "empty"},
      {"02", "tag without length"},
      {"0203ffff", "content shorter than its length"},
      {"0280", "indefinite length"},
      {"02850000000001ff", "five length bytes"},
      {"0282ff", "truncated long length"},
      {"3084ffffffff00", "length far beyond the datagram, no allocation"},
      {"1f0100", "multi-byte tag"},
  };
  for (const Case& c : cases) {
    const std::string bytes = Unhex(c.hex);
    Reader r(bytes);
    EXPECT_FALSE(r.Next()) << c.why;
  }
}

// 300 is above 127, so its length takes the long form 82 012c. With its four header bytes the
// string fills 304 bytes, hence 82 0130 for the sequence, a length known only at End.
TEST(Ber, LongLengthsAndNestedEnd) {
  std::string out;
  Writer w(out);
  const std::size_t seq = w.Begin(kSequence);
  w.OctetString(std::string(300, 'x'));
  w.End(seq);
  EXPECT_EQ(Hex(out.substr(0, 8)), "308201300482012c");
  Reader r(out);
  auto tlv = r.Expect(kSequence, "outer");
  ASSERT_TRUE(tlv);
  EXPECT_EQ(tlv->content.size(), 304u);
  EXPECT_TRUE(r.Empty());
}

}  // namespace
}  // namespace rw::snmp::ber
