#pragma once
// The text exposition format 0.0.4 as the scrape writes it, for the registry's families and the
// device families alike: HELP and TYPE lines, then the series; a histogram as _count, _sum,
// then its buckets. Every sample is the shortest text that reads back as the same double (16
// significant digits, as some writers print, would turn a Counter64 of 2^64-1 into
// 1.844674407370955e+19, another number). Help text is escaped as the format asks.
#include "metrics/metric_family.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace rw::metrics {

// The longest sample text: "-2.2250738585072014e-308".
inline constexpr std::size_t kMaxSampleText = 24;

// Shortest round-trip form (std::to_chars), "NaN", "+Inf" or "-Inf".
void AppendSampleValue(std::string& out, double value);
// The same text written into `buffer`; returns its length.
std::size_t FormatSampleValue(char (&buffer)[kMaxSampleText], double value);

// A label value with backslash, double quote and new line escaped.
void AppendLabelValue(std::string& out, std::string_view text);

void AppendFamilies(std::string& out, const std::vector<MetricFamily>& families);

}  // namespace rw::metrics
