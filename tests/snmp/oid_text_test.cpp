// The order of dotted OID texts the walk checks every binding with: arc by arc as numbers,
// whatever text the two names share.
#include "snmp/oid_text.hpp"

#include <gtest/gtest.h>

namespace rw::snmp {
namespace {

TEST(CompareOids, ArcByArcAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {".1.3.6.1.2.1.2.2.1.1.10", ".1.3.6.1.2.1.2.2.1.1.9", 1},  // shared text ends inside no arc
      {".1.3.6.1.2.1.2.2.1.1.9", ".1.3.6.1.2.1.2.2.1.1.10", -1},
      {".1.3.6.1.30", ".1.3.6.1.3", 1},  // one name's text is a prefix of the other's
      {".1.3.6.1.3", ".1.3.6.1.3.0", -1},
      {".1.3.6.1.12", ".1.3.6.1.13", -1},  // shared text ends inside an arc
      {".1.3.6.1.3", ".1.3.6.1.3", 0},
      {"1.3.6.1.3", ".1.3.6.1.3", 0},  // a leading dot or none
      {".1.3.06.1", ".1.3.6.1", 0},    // leading zeros of a configured root
      {".1.3.0012", ".1.3.0013", -1},
      {".1.3.0100", ".1.3.99", 1},
      {".2", ".10", -1},
      {"", ".1", -1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareOids(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareOids(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace rw::snmp
