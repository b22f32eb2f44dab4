/*
 * Checks the two steps from an SNMP binding to a stored value: parseValue decodes a binding by its
 * type, and convertToPreferred may then turn the result into a double. The tests are mostly tables
 * of rows, each compared with an exact value or error text. For refused bindings the captured log
 * counts too, since some refusals are silent and others write an error line. One more test ties
 * that log to NameNeededToParse, which has to hold for a binding whose name gets printed.
 */
#include "fetch/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "snmp/varbind_text.hpp"
#include "support/fake_snmp_client.hpp"
#include "support/log_capture.hpp"

namespace rw::fetch {
namespace {

using snmp::testing::Bind;
using T = snmp::Asn1Type;

// `expected` is a variant, so a comparison checks the held type as well as the number: a signed 7
// does not equal an unsigned 7.
struct Decoded {
  const char* name;
  snmp::VarBind binding;
  std::string format;
  Value expected;
};

TEST(ParseValue, DecodesEverySupportedType) {
  // The largest 64-bit value would not survive a detour through a signed integer or a double.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Integer rows end as signed and counter, gauge and tick rows as unsigned, whatever shape came
  // in; a shape or text that gives no number becomes 0. For "hex" the bytes 00 1a ff become
  // "00:1a:ff", and only that exact spelling counts. In "invalid run" the three bad bytes ff fe c3
  // shrink to a single replacement character, EF BF BD. Literals that contain a zero byte need
  // their length given, or they would end there.
  for (const Decoded& c : std::vector<Decoded>{
           {"integer", Bind(".1", T::Integer, std::int64_t{-5}), "", std::int64_t{-5}},
           {"integer from unsigned", Bind(".1", T::Integer, std::uint64_t{7}), "", std::int64_t{7}},
           {"integer from text", Bind(".1", T::Integer, std::string("-12")), "", std::int64_t{-12}},
           {"integer from other shape", Bind(".1", T::Integer, 1.5), "", std::int64_t{0}},
           {"counter64 max", Bind(".1", T::Counter64, max), "", max},
           {"counter32", Bind(".1", T::Counter32, std::uint64_t{7}), "", std::uint64_t{7}},
           {"gauge32", Bind(".1", T::Gauge32, std::uint64_t{9}), "", std::uint64_t{9}},
           {"timeticks stay hundredths", Bind(".1", T::TimeTicks, std::uint64_t{12345}), "", std::uint64_t{12345}},
           {"uinteger32", Bind(".1", T::Uinteger32, std::uint64_t{3}), "", std::uint64_t{3}},
           {"unsigned from text", Bind(".1", T::Gauge32, std::string("x")), "", std::uint64_t{0}},
           {"octets", Bind(".1", T::OctetString, snmp::Bytes{"up"}), "", std::string("up")},
           {"octets hex", Bind(".1", T::OctetString, snmp::Bytes{std::string("\x00\x1a\xff", 3)}), "hex",
            std::string("00:1a:ff")},
           {"octets HEX is raw", Bind(".1", T::OctetString, snmp::Bytes{"ab"}), "HEX", std::string("ab")},
           {"empty hex", Bind(".1", T::OctetString, snmp::Bytes{""}), "hex", std::string("")},
           {"text ignores format", Bind(".1", T::OctetString, std::string("ab")), "hex", std::string("ab")},
           {"invalid run", Bind(".1", T::OctetString, snmp::Bytes{"a\xff\xfe\xc3z"}), "",
            std::string("a\xEF\xBF\xBDz")},
           {"ip text", Bind(".1", T::IPAddress, std::string("10.1.2.3")), "", std::string("10.1.2.3")},
           {"ip bytes", Bind(".1", T::IPAddress, snmp::Bytes{std::string("\x0a\x01\x02\x03", 4)}), "",
            std::string("10.1.2.3")},
           {"opaque float", Bind(".1", T::OpaqueFloat, 0.5f), "", 0.5f},
           {"opaque double", Bind(".1", T::OpaqueDouble, 2.25), "", 2.25},
           {"boolean", Bind(".1", T::Boolean, true), "", true},
       }) {
    auto value = parseValue(c.binding, c.format);
    // The assertion has to come first: a refused binding has no value to read in the next line.
    ASSERT_TRUE(value) << c.name << ": " << value.error().Text();
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

// `sentinel` points to the error the result must match, and `logged` tells whether the refusal
// writes an error line.
struct Refused {
  snmp::VarBind binding;
  const Sentinel* sentinel;
  std::string text;
  bool logged;
};

TEST(ParseValue, RefusesAbsentAndUnsupportedValues) {
  // The two "no such" answers mean an absent object and are refused without a log line; every
  // other row is unexpected and logged. The end of the text shows what was wrong: the type's name,
  // the number for an unknown type (0x99 is 9 * 16 + 9 = 153), or the value itself if the type is
  // supported but its content is not, such as <nil> or 4.
  for (const Refused& c : std::vector<Refused>{
           {Bind(".1", T::NoSuchObject), &ErrNotFound, "oid property not found: NoSuchObject", false},
           {Bind(".1", T::NoSuchInstance), &ErrNotFound, "oid property not found: NoSuchInstance", false},
           {Bind(".1", T::EndOfMibView), &ErrUnexpected, "unexpected error from snmp call: EndOfMibView", true},
           {Bind(".1", T::Null), &ErrUnexpected, "unexpected error from snmp call: Null", true},
           {Bind(".1", T::ObjectIdentifier, std::string(".1.3")), &ErrUnexpected,
            "unexpected error from snmp call: ObjectIdentifier", true},
           {Bind(".1", T::Opaque, snmp::Bytes{"x"}), &ErrUnexpected, "unexpected error from snmp call: Opaque", true},
           {Bind(".1", T::EndOfContents), &ErrUnexpected, "unexpected error from snmp call: EndOfContents", true},
           {snmp::VarBind{".1", 0x99, {}}, &ErrUnexpected, "unexpected error from snmp call: Unknown(153)", true},
           {Bind(".1", T::IPAddress), &ErrUnexpected, "unexpected error from snmp call: <nil>", true},
           {Bind(".1", T::OctetString, std::int64_t{4}), &ErrUnexpected, "unexpected error from snmp call: 4", true},
           // snmp::Undecodable wins over every type's own rule: never read as 0 or as text.
           {Bind(".1", T::Gauge32, snmp::Undecodable{std::string("\x02\x54\x0b\xe4\x00", 5), "too long"}),
            &ErrUnexpected, "unexpected error from snmp call: undecodable Gauge32", true},
           {Bind(".1", T::IPAddress, snmp::Undecodable{"abc", "IpAddress of 3 octets"}), &ErrUnexpected,
            "unexpected error from snmp call: undecodable IPAddress", true},
           {Bind(".1", T::OpaqueFloat, snmp::Undecodable{"", "empty"}), &ErrUnexpected,
            "unexpected error from snmp call: undecodable OpaqueFloat", true},
       }) {
    // A new capture for each row keeps the count below to the lines of this one call.
    rw::testing::LogCapture log;
    auto value = parseValue(c.binding, "");
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().Text(), c.text);
    // Callers tell the errors apart with errors::Is, which equal text alone would not prove.
    EXPECT_TRUE(errors::Is(value.error(), *c.sentinel)) << c.text;
    EXPECT_EQ(log.Count("level=error"), c.logged ? 1u : 0u) << c.text << "\n" << log.Text();
  }
}

// A walk keeps a binding's name only where NameNeededToParse says parsing may print it: any
// message that names the binding must come from a binding it keeps the name of.
TEST(ParseValue, NamesOnlyTheBindingsThatKeepTheirName) {
  // A long, unusual OID cannot turn up in a log line by chance, as the short ".1" of the other
  // tables could.
  const std::string oid = ".1.3.6.1.4.1.424242.7";
  const snmp::VarBind cases[] = {
      Bind(oid, T::Integer, std::int64_t{-5}),
      Bind(oid, T::Counter64, std::uint64_t{7}),
      Bind(oid, T::OctetString, snmp::Bytes{"up"}),
      Bind(oid, T::OctetString, std::int64_t{4}),
      Bind(oid, T::IPAddress, std::string("10.1.2.3")),
      Bind(oid, T::IPAddress),
      Bind(oid, T::OpaqueFloat, 0.5f),
      Bind(oid, T::OpaqueDouble),
      Bind(oid, T::Boolean, true),
      Bind(oid, T::Null),
      Bind(oid, T::EndOfMibView),
      Bind(oid, T::ObjectIdentifier, std::string(".1.3")),
      Bind(oid, T::Opaque, snmp::Bytes{"x"}),
      Bind(oid, T::EndOfContents),
      snmp::VarBind{oid, 0x99, {}},
      Bind(oid, T::Gauge32, snmp::Undecodable{"12345", "too long"}),
      Bind(oid, T::Integer, snmp::Undecodable{"", "empty integer"}),
  };
  for (const snmp::VarBind& binding : cases) {
    rw::testing::LogCapture log;
    // Only the log matters here, so both values and errors are dropped.
    static_cast<void>(parseValue(binding, ""));
    // The rule holds in one direction: a printed name must have been kept, while a name that is
    // kept and never printed is no failure. A new message that names a binding therefore needs
    // NameNeededToParse to cover that binding.
    if (log.Text().find(oid) != std::string::npos) {
      EXPECT_TRUE(NameNeededToParse(binding)) << FormatVarBind(binding) << "\n" << log.Text();
    }
  }
  // Without this check a NameNeededToParse that returned true for everything would pass the loop
  // above.
  EXPECT_FALSE(NameNeededToParse(Bind(oid, T::Counter32, std::uint64_t{1}))) << "the common case drops the name";
}

struct Conversion {
  const char* name;
  std::string preferred;
  Value in;
  Value out;
};

TEST(ConvertToPreferred, FloatOnly) {
  // Only the exact word "float" converts. The largest unsigned value, 2^64 - 1, has more digits
  // than a double can hold and rounds up to 2^64. Text converts only if all of it is a number in
  // range: "1.5 " with its blank and "1e400", beyond the largest double of about 1.8e308, stay as
  // they are. A bool and a single-precision float also keep their type.
  for (const Conversion& c : std::vector<Conversion>{
           {"unsigned", "float", std::uint64_t{42}, 42.0},
           {"signed", "float", std::int64_t{-3}, -3.0},
           {"big unsigned", "float", std::uint64_t{18446744073709551615u}, 18446744073709551616.0},
           {"text", "float", std::string("23.5"), 23.5},
           {"plus text", "float", std::string("+1e3"), 1000.0},
           {"text n/a", "float", std::string("n/a"), std::string("n/a")},
           {"too large", "float", std::string("1e400"), std::string("1e400")},
           {"trailing blank", "float", std::string("1.5 "), std::string("1.5 ")},
           {"bool stays", "float", true, true},
           {"float stays", "float", 1.5f, 1.5f},
           {"capital F", "Float", std::uint64_t{42}, std::uint64_t{42}},
           {"empty", "", std::string("1"), std::string("1")},
       }) {
    EXPECT_EQ(convertToPreferred(c.preferred, c.in), c.out) << c.name;
  }
  // Infinity written as a word is accepted in any of these spellings, unlike "1e400", which is a
  // number too large to hold.
  for (const char* special : {"inf", "+Inf", "-INFINITY"}) {
    Value v = convertToPreferred("float", std::string(special));
    // std::get throws if the text was left unconverted, so the held type is asserted first.
    ASSERT_TRUE(std::holds_alternative<double>(v)) << special;
    EXPECT_TRUE(std::isinf(std::get<double>(v))) << special;
  }
  // NaN is not equal to itself, so it cannot be a row of the table above and needs isnan.
  Value nan = convertToPreferred("float", std::string("NaN"));
  ASSERT_TRUE(std::holds_alternative<double>(nan));
  EXPECT_TRUE(std::isnan(std::get<double>(nan)));
}

}  // namespace
}  // namespace rw::fetch
