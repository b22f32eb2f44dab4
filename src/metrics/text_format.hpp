#pragma once
// The text exposition format 0.0.4 as the scrape writes it, for the registry's families and the
// device families alike. The layout is prometheus-cpp's TextSerializer's (HELP and TYPE lines,
// then the series; a histogram or summary as _count, _sum, then its buckets or quantiles), but
// every sample is the shortest text that reads back as the same double: TextSerializer prints
// 16 significant digits, so a Counter64 of 2^64-1 came out as 1.844674407370955e+19, another
// number. Help text is escaped as the format asks (TextSerializer writes it raw).
#include <prometheus/metric_family.h>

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

void AppendFamilies(std::string& out, const std::vector<prometheus::MetricFamily>& families);

}  // namespace rw::metrics
