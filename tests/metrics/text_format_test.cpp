// The writing primitives every writer of the format shares: what they write, and that the sizes a
// writer makes room with are the sizes written.
#include "metrics/text_format.hpp"

#include <gtest/gtest.h>

namespace rw::metrics {
namespace {

TEST(TextFormat, FamilyHeaders) {
  struct Case {
    std::string_view name, help;
    MetricType type;
    std::string_view text;
  };
  const Case cases[] = {
      {"d_v", "", MetricType::Gauge, "# TYPE d_v gauge\n"},
      {"c_total", "Counted.", MetricType::Counter, "# HELP c_total Counted.\n# TYPE c_total counter\n"},
      {"h", "A \\ and a\nnew line.", MetricType::Histogram, "# HELP h A \\\\ and a\\nnew line.\n# TYPE h histogram\n"},
  };
  for (const Case& c : cases) {
    // Text already in the string must survive, since the writer appends. The size checked below
    // counts the added part only.
    std::string out = "before\n";
    AppendFamilyHeader(out, c.name, c.help, c.type);
    EXPECT_EQ(out, "before\n" + std::string(c.text));
    EXPECT_EQ(FamilyHeaderSize(c.name, c.help, c.type), c.text.size()) << c.text;
  }
}

TEST(TextFormat, SeriesFromReadyLabelText) {
  std::string identity;
  // The quote in the value is escaped here, so the result can go into a series as it stands.
  AppendLabel(identity, "rsu_number", "4\"17");
  struct Case {
    // Pieces of label text, joined in order without separators or escaping: commas and quotes must
    // be part of the pieces, as in the last case.
    std::initializer_list<std::string_view> labels;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, "d_v 1.5\n"},
      {{"", ""}, "d_v 1.5\n"},
      {{identity}, "d_v{rsu_number=\"4\\\"17\"} 1.5\n"},
      {{"device=\"a\"", "", ",reason=\"", "timeout", "\"", ",", identity},
       "d_v{device=\"a\",reason=\"timeout\",rsu_number=\"4\\\"17\"} 1.5\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendSeries(out, "d_v", c.labels, 1.5);
    EXPECT_EQ(out, c.text);
    // 3 is the length of the value text "1.5", which the caller has to supply.
    EXPECT_EQ(SeriesSize("d_v", c.labels, 3), c.text.size()) << c.text;
    std::string fromText;
    // The overload taking ready value text must write the same bytes as the one formatting a
    // double.
    AppendSeries(fromText, "d_v", c.labels, "1.5");
    EXPECT_EQ(fromText, out);
  }
}

}  // namespace
}  // namespace rw::metrics
