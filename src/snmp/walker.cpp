#include "snmp/walker.hpp"

#include <fmt/format.h>

#include <charconv>

#include "logging/log.hpp"
#include "snmp/values.hpp"

namespace rw::snmp {

Walker::Walker(SnmpClient& conn, std::string name, WalkItem item)
    : conn_(&conn), name_(std::move(name)), item_(std::move(item)) {}

std::string Walker::String() const { return "walker: " + name_; }

Result<std::vector<VarBind>> Walker::walkValue() {
  std::vector<VarBind> bindings;
  bindings.reserve(lastCount_);
  Status walked = conn_->Walk(item_.OID, [&](VarBind& binding) -> Status {
    bindings.push_back(std::move(binding));
    return {};
  });
  if (!walked) return Fail(walked.error());
  lastCount_ = bindings.size();
  return bindings;
}

// A walk returns a table column after column: with R rows, column s of row i stands at s*R + i.
// A cell whose value could not be decoded still holds its place (its name is readable, so the walk
// goes on from it): it costs that one value, and the cells after it keep their positions.
Result<ValueMap> Walker::FetchItems() {
  auto bindings = walkValue();
  if (!bindings) return Fail(bindings.error());
  if (item_.TotalFields == 0) return Fail(WrapPrefix(Error(ErrNoColumns), String()));

  const auto n = static_cast<std::int64_t>(bindings->size());
  const std::int64_t rows = n / item_.TotalFields;  // a remainder is never read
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
      std::int64_t p = 0;
      // A stride so large that the position overflows lies outside the walk like any other.
      bool overflow = __builtin_mul_overflow(rows, field.Stride, &p) || __builtin_add_overflow(p, i, &p);
      if (overflow || p < 0 || p >= n) {
        LOG_ERROR("walk index out of bounds ({} >= {}) {}: {}", p, n, field.Name, String());
        continue;
      }
      auto value = parseValue((*bindings)[static_cast<std::size_t>(p)], field.Format);
      if (!value) {
        if (errors::Is(value.error(), ErrNotFound)) {
          LOG_DEBUG_ERR(value.error(), "failed to parse value for field {}: {}", field.Name, String());
        } else {
          LOG_ERROR_ERR(value.error(), "failed to parse value for field {}: {}", field.Name, String());
        }
        continue;
      }
      values.insert_or_assign(name, std::move(*value));
    }
  }
  return values;
}

}  // namespace rw::snmp
