// Range keys of one train type: keys that can never match, and keys that share RSU numbers. The
// service walks the keys in byte order and takes the first match, so of two keys that share a
// number one silently loses it.
#include <fmt/format.h>

#include <algorithm>

#include "fleet_check.hpp"

namespace rw::tools {
namespace {

struct Span {
  service::RangeBounds bounds;
  const std::string* key;
  int line;
};

int LineOf(const service::KeyLines* lines, std::string_view key) {
  if (lines == nullptr) return 0;
  return lines->LineOf({"ranges", key});
}

}  // namespace

void CheckRangeKeys(const std::string& typeName, const service::TrainType& type, const service::KeyLines* typeLines,
                    Findings& out) {
  if (type.Ranges.empty()) {
    out.Add(typeLines != nullptr ? typeLines->line : 0, Severity::Warning,
            fmt::format("train type \"{}\" has no ranges: no unit of it starts", typeName));
    return;
  }
  std::vector<Span> spans;
  spans.reserve(type.Ranges.size());
  for (const auto& [key, range] : type.Ranges) {
    const int line = LineOf(typeLines, key);
    auto bounds = service::ParseRangeKey(key);
    if (!bounds) {
      out.Add(line, Severity::Error,
              fmt::format("train type \"{}\": range key \"{}\" never matches (the service logs \"{}\")", typeName, key,
                          bounds.error().Text()));
    } else if (bounds->first > bounds->last) {
      out.Add(
          line, Severity::Error,
          fmt::format("train type \"{}\": range key \"{}\" never matches: its start is above its end", typeName, key));
    } else {
      spans.push_back({*bounds, &key, line});
    }
  }

  // Sorted by start, every span that starts inside the widest span before it shares that start
  // with it: one pass names each key that overlaps another.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.bounds.first != b.bounds.first ? a.bounds.first < b.bounds.first : *a.key < *b.key;
  });
  const Span* widest = nullptr;
  for (const Span& span : spans) {
    if (widest != nullptr && span.bounds.first <= widest->bounds.last) {
      const std::int64_t shared = span.bounds.first;
      const std::string* winner = span.key;
      for (const Span& other : spans) {
        if (other.bounds.first <= shared && shared <= other.bounds.last && *other.key < *winner) winner = other.key;
      }
      out.Add(span.line, Severity::Error,
              fmt::format("train type \"{}\": range keys \"{}\" and \"{}\" (line {}) both match RSU number {}; the "
                          "service takes \"{}\" (it tries the keys in byte order)",
                          typeName, *span.key, *widest->key, widest->line, shared, *winner));
    }
    if (widest == nullptr || span.bounds.last > widest->bounds.last) widest = &span;
  }
}

}  // namespace rw::tools
