#pragma once
// A scrape's text read back into families, series, labels and samples, as a scraper reads it, for
// tests that check what a writer wrote without a second writer to compare with.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace rw::testing {

struct ParsedSeries {
  std::string name;                           // the family's, with a histogram's suffix
  std::map<std::string, std::string> labels;  // values unescaped
  double value = 0;
};

struct ParsedFamily {
  std::string name, help, type;
  std::vector<ParsedSeries> series;
};

namespace parsed_detail {

inline std::string Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out.push_back(text[i] == 'n' ? '\n' : text[i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// `name{a="x",b="y"} value`; false when the line is not of that form.
inline bool ReadSeries(const std::string& line, ParsedSeries& series) {
  std::size_t at = line.find_first_of("{ ");
  if (at == std::string::npos) return false;
  series.name = line.substr(0, at);
  if (line[at] == '{') {
    ++at;
    while (line[at] != '}') {
      const std::size_t eq = line.find("=\"", at);
      if (eq == std::string::npos) return false;
      std::size_t end = eq + 2;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) return false;
      series.labels[line.substr(at, eq - at)] = Unescaped(std::string_view(line).substr(eq + 2, end - eq - 2));
      at = end + 1;
      if (line[at] == ',') ++at;
    }
    ++at;
  }
  if (at >= line.size() || line[at] != ' ') return false;
  char* end = nullptr;
  series.value = std::strtod(line.c_str() + at + 1, &end);
  return *end == '\0';
}

}  // namespace parsed_detail

// The families in the order written; a series line the reader cannot take ends the reading with a
// family named "unreadable: LINE".
inline std::vector<ParsedFamily> ParsedExposition(const std::string& text) {
  std::vector<ParsedFamily> families;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      const std::size_t nameEnd = line.find(' ', 7);
      const std::string name = line.substr(7, nameEnd - 7);
      if (families.empty() || families.back().name != name) families.push_back({name, "", "", {}});
      const std::string rest = nameEnd == std::string::npos ? "" : line.substr(nameEnd + 1);
      (line[2] == 'H' ? families.back().help : families.back().type) =
          line[2] == 'H' ? parsed_detail::Unescaped(rest) : rest;
      continue;
    }
    ParsedSeries series;
    if (families.empty() || !parsed_detail::ReadSeries(line, series)) {
      families.push_back({"unreadable: " + line, "", "", {}});
      return families;
    }
    families.back().series.push_back(std::move(series));
  }
  return families;
}

}  // namespace rw::testing
