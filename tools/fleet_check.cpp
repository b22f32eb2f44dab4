#include "fleet_check.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace rw::tools {

std::vector<Finding> Findings::Sorted() && {
  std::stable_sort(list_.begin(), list_.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return std::move(list_);
}

std::vector<Finding> CheckFleet(const service::Fleet& fleet, const service::KeyLines* lines) {
  Findings out;
  const service::KeyLines* types = lines != nullptr ? lines->Find({"train_types"}) : nullptr;
  for (const auto& [typeName, type] : fleet.TrainTypes) {
    const service::KeyLines* typeLines = types != nullptr ? types->Find({typeName}) : nullptr;
    CheckRangeKeys(typeName, type, typeLines, out);
    const service::KeyLines* rangesLines = typeLines != nullptr ? typeLines->Find({"ranges"}) : nullptr;
    for (const auto& [key, range] : type.Ranges) {
      CheckRange(typeName, key, range, rangesLines != nullptr ? rangesLines->Find({key}) : nullptr, out);
    }
  }
  return std::move(out).Sorted();
}

std::string FormatFinding(std::string_view file, const Finding& finding) {
  return fmt::format("{}:{}: {}: {}", file, finding.line, finding.severity == Severity::Error ? "error" : "warning",
                     finding.text);
}

}  // namespace rw::tools
