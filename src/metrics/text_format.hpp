#pragma once
// The text exposition format 0.0.4, written in one place: the primitives below, through which the
// registry's families (AppendFamilies) and the collectables that keep lean records of their own
// (the device families, the poll statistics) all write. A family is its header (HELP and TYPE
// lines), then its series; a histogram's series are _count, _sum, then its buckets. Every sample
// is the shortest text that reads back as the same double (16 significant digits, as some writers
// print, would turn a Counter64 of 2^64-1 into 1.844674407370955e+19, another number). Help text
// and label values are escaped as the format asks.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/metric_family.hpp"

namespace rw::metrics {

// The longest sample text: "-2.2250738585072014e-308".
inline constexpr std::size_t kMaxSampleText = 24;

// Shortest round-trip form (std::to_chars), "NaN", "+Inf" or "-Inf".
void AppendSampleValue(std::string& out, double value);
// The same text written into `buffer`; returns its length.
std::size_t FormatSampleValue(char (&buffer)[kMaxSampleText], double value);

// A label value with backslash, double quote and new line escaped.
void AppendLabelValue(std::string& out, std::string_view text);
// One label, `name="value"` with the value escaped: the unit of a label text that a collectable
// renders once and reuses for every series that carries it (labels joined by ',', sorted by name).
void AppendLabel(std::string& out, std::string_view name, std::string_view value);

// The name of a type on the TYPE line.
constexpr std::string_view TypeName(MetricType type) noexcept {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

namespace text_detail {
inline char* Put(char* at, std::string_view text) noexcept {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}
}  // namespace text_detail

// A family's header: "# HELP name help" (help escaped; no line when it is empty) and
// "# TYPE name type". FamilyHeaderSize is its length; WriteFamilyHeader writes it at `at`, into
// room the caller made, and returns the end: a writer of many families makes room once for a run
// and copies the parts of each, the way a large scrape stays fast.
inline std::size_t FamilyHeaderSize(std::string_view name, std::string_view help, MetricType type) noexcept {
  constexpr std::size_t kHelp = std::string_view("# HELP ").size() + 2;  // the blank and the new line
  constexpr std::size_t kType = std::string_view("# TYPE ").size() + 2;
  std::size_t helpLine = 0;
  if (!help.empty()) {
    helpLine = kHelp + name.size() + help.size();
    for (char c : help) helpLine += c == '\\' || c == '\n';
  }
  return helpLine + kType + name.size() + TypeName(type).size();
}
inline char* WriteFamilyHeader(char* at, std::string_view name, std::string_view help, MetricType type) noexcept {
  using text_detail::Put;
  if (!help.empty()) {
    at = Put(Put(Put(at, "# HELP "), name), " ");
    for (char c : help) {
      if (c == '\\') {
        at = Put(at, "\\\\");
      } else if (c == '\n') {
        at = Put(at, "\\n");
      } else {
        *at++ = c;
      }
    }
    *at++ = '\n';
  }
  at = Put(Put(Put(Put(at, "# TYPE "), name), " "), TypeName(type));
  *at++ = '\n';
  return at;
}
void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, MetricType type);

// One series: its family's name, its labels and its sample. The labels come as ready text, in
// pieces that are written one after the other between the braces (a label text rendered once, a
// part that changes from series to series), so that no series builds its label text anew; no
// pieces, or only empty ones, make a series without labels. SeriesSize and WriteSeries as above.
inline std::size_t SeriesSize(std::string_view name, std::initializer_list<std::string_view> labels,
                              std::size_t sampleSize) noexcept {
  std::size_t labelSize = 0;
  for (std::string_view piece : labels) labelSize += piece.size();
  return name.size() + (labelSize == 0 ? 1 : labelSize + 3) + sampleSize + 1;
}
inline char* WriteSeries(char* at, std::string_view name, std::initializer_list<std::string_view> labels,
                         std::string_view sample) noexcept {
  using text_detail::Put;
  at = Put(at, name);
  char* const open = at;
  *at++ = '{';
  for (std::string_view piece : labels) at = Put(at, piece);
  if (at == open + 1) {
    at = open;  // no label text: no braces
  } else {
    *at++ = '}';
  }
  *at++ = ' ';
  at = Put(at, sample);
  *at++ = '\n';
  return at;
}
inline void AppendSeries(std::string& out, std::string_view name, std::initializer_list<std::string_view> labels,
                         std::string_view sample) {
  const std::size_t start = out.size();
  const std::size_t size = SeriesSize(name, labels, sample.size());
  // The size handed to the operation is not used: g++ 12's library passes the grown capacity there.
  out.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
    WriteSeries(data + start, name, labels, sample);
    return start + size;
  });
}
inline void AppendSeries(std::string& out, std::string_view name, std::initializer_list<std::string_view> labels,
                         double value) {
  char sample[kMaxSampleText];
  AppendSeries(out, name, labels, std::string_view(sample, FormatSampleValue(sample, value)));
}

// The registry's records, each family with its header and every series.
void AppendFamilies(std::string& out, const std::vector<MetricFamily>& families);

}  // namespace rw::metrics
