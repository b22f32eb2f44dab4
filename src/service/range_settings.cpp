// Choice of the range that covers this unit's RSU number.
//
// Keys are walked in ascending byte-wise order (the map's own order) and the first match wins,
// so a unit covered by several keys always gets the same range, and the bad keys logged before
// the match are the same on every start.
#include <fmt/format.h>

#include <optional>

#include "logging/log.hpp"
#include "service/decimal.hpp"
#include "service/fleet.hpp"

namespace rw::service {
namespace {

struct RangeTexts {
  std::string_view start;
  std::string_view end;
};

// The whole key as two digit runs joined by one hyphen; either run may be empty ("5-", "-").
std::optional<RangeTexts> SplitRange(std::string_view key) {
  std::size_t hyphen = std::string_view::npos;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '-' && hyphen == std::string_view::npos) {
      hyphen = i;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  if (hyphen == std::string_view::npos) return std::nullopt;
  return RangeTexts{key.substr(0, hyphen), key.substr(hyphen + 1)};
}

// A key that is not a single number: its two ends, or the text logged when it is skipped.
Result<RangeBounds> ParseRangeSpan(std::string_view key) {
  auto texts = SplitRange(key);
  if (!texts) return Fail(Error(fmt::format("invalid range string - ignored: {}", key)));
  auto start = ParseInt64(texts->start);
  if (!start) return Fail(Error(fmt::format("invalid range start value - ignored: {}", texts->start)));
  auto end = ParseInt64(texts->end);
  if (!end) return Fail(Error(fmt::format("invalid range end value - ignored: {}", texts->end)));
  return RangeBounds{*start, *end};
}

}  // namespace

Result<RangeBounds> ParseRangeKey(std::string_view key) {
  if (auto single = ParseInt64(key)) return RangeBounds{*single, *single};
  return ParseRangeSpan(key);
}

Result<RangeSettings> Fleet::GetRangeSettings(const std::string& trainType, const std::string& rsuNumber) const {
  auto chosen = SelectRange(trainType, rsuNumber);
  if (!chosen) return Fail(chosen.error());
  return (*chosen)->second;
}

Result<std::map<std::string, RangeSettings>::const_iterator> Fleet::SelectRange(const std::string& trainType,
                                                                                const std::string& rsuNumber) const {
  auto type = TrainTypes.find(trainType);
  if (type == TrainTypes.end()) return Fail(ErrTrainTypeSettingsNotFound);

  auto number = ParseInt64(rsuNumber);
  if (!number) {
    return Fail(Wrap(number.error(), fmt::format("invalid rsu number '{}': {}", rsuNumber, number.error().Text())));
  }

  const auto& ranges = type->second.Ranges;
  for (auto range = ranges.begin(); range != ranges.end(); ++range) {
    const std::string& key = range->first;
    if (auto single = ParseInt64(key)) {
      if (*single == *number) return range;
      continue;
    }
    LOG_DEBUG("not single range value - attempting regex extraction: {}", key);
    auto bounds = ParseRangeSpan(key);
    if (!bounds) {
      LOG_ERROR("{}", bounds.error().Text());
      continue;
    }
    if (bounds->first <= *number && *number <= bounds->last) return range;
  }
  return Fail(ErrTrainTypeRangeNotFound);
}

}  // namespace rw::service
