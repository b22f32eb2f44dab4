#pragma once
// Reads the Prometheus text format as /metrics writes it: one sample a line, `name{labels} value`,
// comment lines skipped. Enough for the operator tools to look at a scrape; not a general parser
// (no timestamps are expected, exemplars and OpenMetrics are not read).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace rw::tools {

struct Sample {
  std::string name;
  std::map<std::string, std::string, std::less<>> labels;  // label values unescaped
  double value = 0;
};

// Every sample of the text, in order; the first malformed line fails the whole read, naming its
// line number.
Result<std::vector<Sample>> ReadExposition(std::string_view text);

}  // namespace rw::tools
