#pragma once
// The text exposition format 0.0.4, written in one place: the primitives below, through which the
// registry's families (AppendFamilies) and the collectables that keep lean records of their own
// (the device families, the poll statistics) all write. A family is its header (HELP and TYPE
// lines), then its series; a histogram's series are _count, _sum, then its buckets. Every sample
// is the shortest text that reads back as the same double (16 significant digits, as some writers
// print, would turn a Counter64 of 2^64-1 into 1.844674407370955e+19, another number). Help text
// and label values are escaped as the format asks.
#include <cstddef>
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

// A family's header: "# HELP name help" (help escaped; no line when it is empty) and
// "# TYPE name type".
void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, MetricType type);
// Its length, for a writer that makes room once for a run of families.
std::size_t FamilyHeaderSize(std::string_view name, std::string_view help, MetricType type) noexcept;

// One series: its family's name, its labels and its sample. The labels come as ready text, in
// pieces that are written one after the other between the braces (a label text rendered once, a
// part that changes from series to series), so that no series builds its label text anew; no
// pieces, or only empty ones, make a series without labels.
inline void AppendSeries(std::string& out, std::string_view name, std::initializer_list<std::string_view> labels,
                         std::string_view sample) {
  out.append(name);
  bool any = false;
  for (std::string_view piece : labels) {
    if (piece.empty()) continue;
    if (!any) out.push_back('{');
    any = true;
    out.append(piece);
  }
  out.append(any ? "} " : " ");
  out.append(sample);
  out.push_back('\n');
}
inline void AppendSeries(std::string& out, std::string_view name, std::initializer_list<std::string_view> labels,
                         double value) {
  char sample[kMaxSampleText];
  AppendSeries(out, name, labels, std::string_view(sample, FormatSampleValue(sample, value)));
}
// The length AppendSeries writes for a sample text of `sampleSize` characters.
inline std::size_t SeriesSize(std::string_view name, std::initializer_list<std::string_view> labels,
                              std::size_t sampleSize) noexcept {
  std::size_t labelSize = 0;
  for (std::string_view piece : labels) labelSize += piece.size();
  return name.size() + (labelSize == 0 ? 1 : labelSize + 3) + sampleSize + 1;
}

// The registry's records, each family with its header and every series.
void AppendFamilies(std::string& out, const std::vector<MetricFamily>& families);

}  // namespace rw::metrics
