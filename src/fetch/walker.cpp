#include "fetch/walker.hpp"

#include <fmt/format.h>

#include <charconv>

#include "fetch/values.hpp"
#include "logging/log.hpp"
#include "snmp/oid_text.hpp"

namespace rw::fetch {

Walker::Walker(snmp::SnmpClient& conn, std::string name, WalkItem item, std::string device, int maxLogLines)
    : conn_(&conn),
      name_(std::move(name)),
      item_(std::move(item)),
      root_(snmp::NormalizeRoot(item_.OID)),
      device_(std::move(device)),
      layoutFailures_(maxLogLines) {}

std::string Walker::String() const { return "walker: " + name_; }

std::string Walker::Where() const {
  return device_.empty() ? String() : fmt::format("{}, device {}", String(), device_);
}

Result<Walker::Walked> Walker::walkValue() {
  Walked walked;
  walked.cells.reserve(lastCount_);
  const bool names = ByName();
  if (names) walked.names.Reserve(lastCount_, lastNameBytes_);
  Status status = conn_->Walk(item_.OID, [&](snmp::VarBind& binding) -> Status {
    // The client hands over only names below the root (or the root itself, when it names a
    // scalar): what follows the root is kept, a few bytes per binding.
    const std::string_view name = binding.Name;
    if (names && !walked.names.Add(name.size() > root_.size() ? name.substr(root_.size()) : std::string_view{})) {
      return Fail(Error(String() + ": walk too large to lay out"));
    }
    Keep(binding, walked);
    return {};
  });
  if (!status) return Fail(status.error());
  lastCount_ = walked.cells.size();
  lastNameBytes_ = walked.names.Bytes();
  return walked;
}

// Only what parsing needs is taken: the client keeps the names' storage for its next answer.
void Walker::Keep(snmp::VarBind& binding, Walked& walked) {
  Cell& cell = walked.cells.emplace_back();
  cell.type = binding.Type;
  if (!NameNeededToParse(binding)) {
    if (const auto* i = std::get_if<std::int64_t>(&binding.Value)) {
      cell.held = Held::Int;
      cell.number.i = *i;
      return;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&binding.Value)) {
      cell.held = Held::Unsigned;
      cell.number.u = *u;
      return;
    }
    if (const auto* f = std::get_if<float>(&binding.Value)) {
      cell.held = Held::Float;
      cell.number.f = *f;
      return;
    }
    if (const auto* d = std::get_if<double>(&binding.Value)) {
      cell.held = Held::Double;
      cell.number.d = *d;
      return;
    }
    if (const auto* b = std::get_if<bool>(&binding.Value)) {
      cell.held = Held::Bool;
      cell.number.b = *b;
      return;
    }
  }
  cell.held = Held::Aside;
  cell.aside = static_cast<std::uint32_t>(walked.aside.size());
  snmp::VarBind& kept = walked.aside.emplace_back();
  kept.Type = binding.Type;
  kept.Value = std::move(binding.Value);
  if (NameNeededToParse(kept)) kept.Name = binding.Name;
}

Result<Value> Walker::Parse(const Walked& walked, const Cell& cell, std::string_view format) {
  if (cell.held == Held::Aside) return parseValue(walked.aside[cell.aside], format);
  snmp::VarBind binding;  // no name: parsing a number never prints it
  binding.Type = cell.type;
  switch (cell.held) {
    case Held::Int:
      binding.Value = cell.number.i;
      break;
    case Held::Unsigned:
      binding.Value = cell.number.u;
      break;
    case Held::Float:
      binding.Value = cell.number.f;
      break;
    case Held::Double:
      binding.Value = cell.number.d;
      break;
    case Held::Bool:
      binding.Value = cell.number.b;
      break;
    case Held::Aside:
      break;  // parsed above
  }
  return parseValue(binding, format);
}

Result<TableLayout> Walker::Layout(const Walked& walked) {
  if (!ByName()) return TableLayout::ByPosition(walked.cells.size(), item_.TotalFields);
  auto layout = TableLayout::ByName(walked.names, item_.TotalFields);
  if (layout) {
    if (layoutFailures_.Failing()) {
      layoutFailures_.Report({});
      LOG_INFO("walked columns match total_fields again ({}), recorded again: {}", item_.TotalFields, Where());
    }
    return std::move(*layout);
  }
  Error failure = WrapPrefix(Error(ErrColumnCount), fmt::format("{}: {} columns found, total_fields {}", String(),
                                                                layout.error(), item_.TotalFields));
  if (layoutFailures_.Report(Fail(failure))) {
    LOG_ERROR("walked columns do not match total_fields ({} found, total_fields {}), nothing recorded: {}",
              layout.error(), item_.TotalFields, Where());
  }
  return Fail(std::move(failure));
}

// A cell whose value could not be decoded still holds its place (its name is readable, so the
// walk goes on from it): it costs that one value, and the other cells keep theirs.
Result<ValueMap> Walker::FetchItems() {
  auto walked = walkValue();
  if (!walked) return Fail(walked.error());
  if (item_.TotalFields == 0) return Fail(WrapPrefix(Error(ErrNoColumns), String()));
  auto layout = Layout(*walked);
  if (!layout) return Fail(layout.error());

  const auto n = static_cast<std::int64_t>(walked->cells.size());
  const std::int64_t rows = layout->Rows();
  ValueMap values;
  if (rows > 0) values.reserve(static_cast<std::size_t>(rows) * item_.Fields.size());  // no rehashing while filling
  // Names are "<walk item>.<row>_<field>": the row's part is written once per row, each field
  // appended to it in place.
  std::string name = name_;
  name.push_back('.');
  const std::size_t rowAt = name.size();
  for (std::int64_t i = 0; i < rows; ++i) {
    // Row numbers wrap like the 64-bit integers they are; no overflow trap on odd index_start.
    auto row = static_cast<std::int64_t>(static_cast<std::uint64_t>(item_.IndexStart) + static_cast<std::uint64_t>(i));
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, row).ptr;
    name.resize(rowAt);
    name.append(digits, static_cast<std::size_t>(end - digits));
    name.push_back('_');
    const std::size_t fieldAt = name.size();
    for (const WalkField& field : item_.Fields) {
      name.resize(fieldAt);
      name.append(field.Name);
      const Place place = layout->Find(field.Stride, i);
      if (place.kind == Place::Outside) {
        // The position the column would have, counted as for a table without holes.
        std::int64_t p = 0;
        static_cast<void>(layout->Position(field.Stride, i, p));
        LOG_ERROR("walk index out of bounds ({} >= {}) {}: {}", p, n, field.Name, String());
        continue;
      }
      if (place.kind == Place::Absent) {
        LOG_DEBUG("walk holds no value for field {} in row {}: {}", field.Name, row, String());
        continue;
      }
      auto value = Parse(*walked, walked->cells[place.binding], field.Format);
      if (!value) {
        LOG_AT_ERR(ParseFailureLevel(value.error()), value.error(), "failed to parse value for field {}: {}",
                   field.Name, String());
        continue;
      }
      values.insert_or_assign(name, std::move(*value));
    }
  }
  return values;
}

}  // namespace rw::fetch
