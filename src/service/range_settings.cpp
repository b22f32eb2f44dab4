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

struct RangeBounds {
  std::string_view start;
  std::string_view end;
};

// The whole key as two digit runs joined by one hyphen; either run may be empty ("5-", "-").
std::optional<RangeBounds> SplitRange(std::string_view key) {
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
  return RangeBounds{key.substr(0, hyphen), key.substr(hyphen + 1)};
}

}  // namespace

Result<RangeSettings> Fleet::GetRangeSettings(const std::string& trainType, const std::string& rsuNumber) const {
  auto type = TrainTypes.find(trainType);
  if (type == TrainTypes.end()) return Fail(ErrTrainTypeSettingsNotFound);

  auto number = ParseInt64(rsuNumber);
  if (!number) {
    return Fail(Wrap(number.error(), fmt::format("invalid rsu number '{}': {}", rsuNumber, number.error().Text())));
  }

  for (const auto& [key, range] : type->second.Ranges) {
    if (auto single = ParseInt64(key)) {
      if (*single == *number) return range;
      continue;
    }
    LOG_DEBUG("not single range value - attempting regex extraction: {}", key);
    auto bounds = SplitRange(key);
    if (!bounds) {
      LOG_ERROR("invalid range string - ignored: {}", key);
      continue;
    }
    auto start = ParseInt64(bounds->start);
    if (!start) {
      LOG_ERROR("invalid range start value - ignored: {}", bounds->start);
      continue;
    }
    auto end = ParseInt64(bounds->end);
    if (!end) {
      LOG_ERROR("invalid range end value - ignored: {}", bounds->end);
      continue;
    }
    if (*start <= *number && *number <= *end) return range;
  }
  return Fail(ErrTrainTypeRangeNotFound);
}

}  // namespace rw::service
