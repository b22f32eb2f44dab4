#pragma once
// Lint of a whole fleet file: every train type, range and device group, not just one unit's.
// Findings point at the line of the key concerned, so editors and CI can jump to it.
#include <string>
#include <string_view>
#include <vector>

#include "service/fleet.hpp"
#include "service/key_lines.hpp"

namespace rw::tools {

enum class Severity { Warning, Error };

struct Finding {
  int line = 0;
  Severity severity = Severity::Error;
  std::string text;
};

// Collects findings as the checks produce them.
class Findings {
 public:
  void Add(int line, Severity severity, std::string text) { list_.push_back({line, severity, std::move(text)}); }
  // Ordered by line; findings of one line keep the order in which they were found.
  std::vector<Finding> Sorted() &&;

 private:
  std::vector<Finding> list_;
};

// The placeholder for the unit's own IPv4 address: device addresses are shown relative to it.
inline constexpr std::string_view kPlaceholderHostIP = "A.B.C.D";

// Every finding of the fleet, ordered by line. `lines` is the key tree the loader filled; without
// it every finding has line 0 (a clean fleet needs no lines, and recording them costs time).
std::vector<Finding> CheckFleet(const service::Fleet& fleet, const service::KeyLines* lines);

// The parts of the check, one per kind of record.
void CheckRangeKeys(const std::string& typeName, const service::TrainType& type, const service::KeyLines* typeLines,
                    Findings& out);
void CheckRange(const std::string& typeName, const std::string& key, const service::RangeSettings& range,
                const service::KeyLines* rangeLines, Findings& out);

// "FILE:LINE: error: text"
std::string FormatFinding(std::string_view file, const Finding& finding);

}  // namespace rw::tools
