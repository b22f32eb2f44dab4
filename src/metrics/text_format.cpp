/*
 * Writes metric families as exposition text by appending to a caller's string. AppendFamilies
 * takes each family through its header and then its series, and the family's type decides which
 * member of a metric is read. Series lines share AppendHead for name and labels, and each double
 * passes through FormatSampleValue, so sample values and bucket bounds have the same form. Counts
 * take the integer path instead, which keeps them exact beyond 2^53.
 */
#include "metrics/text_format.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace rw::metrics {
namespace {

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run out
  // of room and ec needs no check.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// A series' name and labels, with an extra label (a bucket's le) when `extraName` is set.
void AppendHead(std::string& out, const MetricFamily& family, const ClientMetric& metric, std::string_view suffix,
                std::string_view extraName = {}, double extraValue = 0) {
  out += family.name;
  out += suffix;
  if (!metric.label.empty() || !extraName.empty()) {
    // The first label written gets the '{' and each later one a ',', whether it comes from the
    // metric or is the extra one: {a="1",le="0.5"}. The outer condition ensures that a '{' was
    // written before the '}' below.
    char separator = '{';
    for (const ClientMetric::Label& label : metric.label) {
      out.push_back(separator);
      AppendLabel(out, label.name, label.value);
      separator = ',';
    }
    if (!extraName.empty()) {
      out.push_back(separator);
      out += extraName;
      out += "=\"";
      AppendSampleValue(out, extraValue);
      out.push_back('"');
    }
    out.push_back('}');
  }
  out.push_back(' ');
}

void AppendSample(std::string& out, const MetricFamily& family, const ClientMetric& metric, std::string_view suffix,
                  double value) {
  AppendHead(out, family, metric, suffix);
  AppendSampleValue(out, value);
  out.push_back('\n');
}

void AppendCount(std::string& out, const MetricFamily& family, const ClientMetric& metric, std::uint64_t count) {
  AppendHead(out, family, metric, "_count");
  AppendInteger(out, count);
  out.push_back('\n');
}

void AppendHistogram(std::string& out, const MetricFamily& family, const ClientMetric& metric) {
  const ClientMetric::Histogram& histogram = metric.histogram;
  AppendCount(out, family, metric, histogram.sampleCount);
  AppendSample(out, family, metric, "_sum", histogram.sampleSum);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Starts at -Inf so that a histogram without buckets still gets its +Inf line below.
  double last = -kInf;
  for (const ClientMetric::Bucket& bucket : histogram.bucket) {
    AppendHead(out, family, metric, "_bucket", "le", bucket.upperBound);
    AppendInteger(out, bucket.cumulativeCount);
    out.push_back('\n');
    last = bucket.upperBound;
  }
  // Relies on the buckets coming in ascending order, with +Inf last if present. With bounds 0.1
  // and 1 and 7 samples, the added line has le="+Inf" and the count 7, since that bucket holds
  // every sample.
  if (last != kInf) {  // the +Inf bucket is always there, even when a collectable left it out
    AppendHead(out, family, metric, "_bucket", "le", kInf);
    AppendInteger(out, histogram.sampleCount);
    out.push_back('\n');
  }
}

void AppendFamily(std::string& out, const MetricFamily& family) {
  AppendFamilyHeader(out, family.name, family.help, family.type);
  for (const ClientMetric& metric : family.metric) {
    switch (family.type) {
      case MetricType::Counter:
        AppendSample(out, family, metric, "", metric.counter.value);
        break;
      case MetricType::Gauge:
        AppendSample(out, family, metric, "", metric.gauge.value);
        break;
      case MetricType::Histogram:
        AppendHistogram(out, family, metric);
        break;
    }
  }
}

}  // namespace

// Writes no terminating null: only the returned number of characters is valid, and the longest
// text fills the buffer completely.
std::size_t FormatSampleValue(char (&buffer)[kMaxSampleText], double value) {
  std::string_view text;
  if (std::isnan(value)) {
    text = "NaN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-Inf" : "+Inf";
  } else {
    // Without a precision, to_chars writes the fewest digits that read back as this very
    // double (at most kMaxSampleText characters).
    const auto [end, ec] = std::to_chars(buffer, buffer + kMaxSampleText, value);
    return static_cast<std::size_t>(end - buffer);
  }
  text.copy(buffer, text.size());
  return text.size();
}

void AppendSampleValue(std::string& out, double value) {
  char buffer[kMaxSampleText];
  // The length argument is evaluated before append runs, so the buffer is filled by the time it is
  // read.
  out.append(buffer, FormatSampleValue(buffer, value));
}

// Escaping works byte by byte, and UTF-8 passes through intact because the bytes of its multi-byte
// characters never equal these three.
void AppendLabelValue(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out.push_back(c);
    }
  }
}

void AppendLabel(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append("=\"");
  AppendLabelValue(out, value);
  out.push_back('"');
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, MetricType type) {
  const std::size_t start = out.size();
  // The size must match what WriteFamilyHeader writes to the byte, escapes included: the string is
  // grown to it once and the writer does no bounds check.
  const std::size_t size = FamilyHeaderSize(name, help, type);
  out.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
    WriteFamilyHeader(data + start, name, help, type);
    // The returned length covers the text already in the string as well as the header, since it
    // becomes the string's new size.
    return start + size;
  });
}

void AppendFamilies(std::string& out, const std::vector<MetricFamily>& families) {
  for (const MetricFamily& family : families) AppendFamily(out, family);
}

}  // namespace rw::metrics
