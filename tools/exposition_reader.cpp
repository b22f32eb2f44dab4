#include "exposition_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace rw::tools {
namespace {

bool NameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

std::string_view TakeName(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && NameChar(rest[n], n == 0)) ++n;
  std::string_view name = rest.substr(0, n);
  rest.remove_prefix(n);
  return name;
}

// A quoted label value with the format's three escapes (\\, \", \n).
bool TakeValue(std::string_view& rest, std::string& value) {
  if (rest.empty() || rest.front() != '"') return false;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == rest.size()) return false;
      c = rest[i] == 'n' ? '\n' : rest[i];
    }
    value.push_back(c);
  }
  return false;
}

bool TakeLabels(std::string_view& rest, Sample& sample) {
  rest.remove_prefix(1);  // '{'
  while (!rest.empty() && rest.front() != '}') {
    std::string_view name = TakeName(rest);
    if (name.empty() || rest.empty() || rest.front() != '=') return false;
    rest.remove_prefix(1);
    std::string value;
    if (!TakeValue(rest, value)) return false;
    sample.labels.insert_or_assign(std::string(name), std::move(value));
    if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  rest.remove_prefix(1);  // '}'
  return true;
}

bool ParseValue(std::string_view text, double& value) {
  if (text == "+Inf" || text == "Inf") {
    value = std::numeric_limits<double>::infinity();
  } else if (text == "-Inf") {
    value = -std::numeric_limits<double>::infinity();
  } else if (text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
  }
  return true;
}

bool ParseLine(std::string_view line, Sample& sample) {
  std::string_view rest = line;
  sample.name = std::string(TakeName(rest));
  if (sample.name.empty()) return false;
  if (!rest.empty() && rest.front() == '{' && !TakeLabels(rest, sample)) return false;
  if (rest.empty() || rest.front() != ' ') return false;
  rest.remove_prefix(1);
  // A timestamp may follow the value; it is not needed here.
  if (auto space = rest.find(' '); space != std::string_view::npos) rest = rest.substr(0, space);
  return ParseValue(rest, sample.value);
}

}  // namespace

Result<std::vector<Sample>> ReadExposition(std::string_view text) {
  std::vector<Sample> samples;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    Sample sample;
    if (!ParseLine(line, sample)) return Fail(Error(fmt::format("metrics line {} cannot be read", number)));
    samples.push_back(std::move(sample));
  }
  return samples;
}

}  // namespace rw::tools
