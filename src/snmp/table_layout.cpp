#include "snmp/table_layout.hpp"

#include <algorithm>
#include <limits>

#include "snmp/oid_text.hpp"

namespace rw::snmp {
namespace {

// The longest prefix of `shared` (itself a whole number of arcs) that `name` shares as whole
// arcs: ".1.1" and ".1.10" share ".1", not ".1.1".
std::size_t SharedArcs(std::string_view shared, std::string_view name) noexcept {
  const std::size_t limit = std::min(shared.size(), name.size());
  std::size_t m = 0;
  while (m < limit && shared[m] == name[m]) ++m;
  const bool sharedEnds = m == shared.size() || shared[m] == '.';
  const bool nameEnds = m == name.size() || name[m] == '.';
  if (sharedEnds && nameEnds) return m;
  const std::size_t dot = shared.substr(0, m).rfind('.');
  return dot == std::string_view::npos ? 0 : dot;
}

// A name split after the shared prefix: its column arc and the rest (the row), both without
// their leading dot; empty when the name has no such arc.
struct Split {
  std::string_view column;
  std::string_view row;
};

Split SplitAt(std::string_view name, std::size_t prefix) noexcept {
  if (name.size() <= prefix + 1) return {};
  const std::string_view rest = name.substr(prefix + 1);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, dot), rest.substr(dot + 1)};
}

// Where the column arc begins (the dot before it) in every name: after the arcs all names share,
// but never so far that a name would be left without a column and a row.
std::size_t ColumnAt(const WalkedNames& names) noexcept {
  const std::string_view first = names[0];
  std::size_t prefix = first.size();
  std::size_t fewestArcs = std::numeric_limits<std::size_t>::max();
  for (std::size_t k = 0; k < names.Size(); ++k) {
    const std::string_view name = names[k];
    fewestArcs = std::min<std::size_t>(fewestArcs, static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')));
    prefix = SharedArcs(first.substr(0, prefix), name);
  }
  // A table cell's name is prefix.column.row: a walk of one column would otherwise share the
  // column too and read its rows as columns.
  const std::size_t keep = fewestArcs >= 2 ? fewestArcs - 2 : 0;
  std::size_t dot = 0;
  for (std::size_t arcs = 0; dot < prefix; ++arcs) {
    if (arcs == keep) return dot;
    dot = first.find('.', dot + 1);
    if (dot == std::string_view::npos) break;
  }
  return prefix;
}

bool Before(std::string_view a, std::string_view b) noexcept { return CompareOids(a, b) < 0; }

}  // namespace

void WalkedNames::Reserve(std::size_t count, std::size_t bytes) {
  ends_.reserve(count);
  text_.reserve(bytes);
}

bool WalkedNames::Add(std::string_view name) {
  if (name.size() > std::numeric_limits<std::uint32_t>::max() - text_.size()) return false;
  text_.append(name);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  return true;
}

TableLayout TableLayout::ByPosition(std::size_t count, std::int64_t columns) {
  TableLayout layout;
  layout.count_ = static_cast<std::int64_t>(count);
  layout.rows_ = columns > 0 ? layout.count_ / columns : 0;  // a remainder is never read
  return layout;
}

std::expected<TableLayout, std::size_t> TableLayout::ByName(const WalkedNames& names, std::int64_t columns) {
  TableLayout layout;
  const std::size_t n = names.Size();
  layout.count_ = static_cast<std::int64_t>(n);
  if (n == 0) return layout;
  const std::size_t prefix = ColumnAt(names);
  auto split = [&](std::size_t k) { return SplitAt(names[k], prefix); };

  // A walk comes in OID order, so each column is one run of bindings. While every run holds the
  // rows of the first one, in the same order, the table is complete and the position rule
  // finds every cell: nothing more is built.
  std::vector<std::string_view> found;  // the column of each run
  std::size_t runStart = 0;
  std::size_t firstRun = 0;  // bindings in the first run, once the second has begun
  bool ordered = true;
  bool complete = true;
  for (std::size_t k = 0; k < n; ++k) {
    const Split s = split(k);
    if (found.empty() || s.column != found.back()) {
      if (!found.empty()) {
        ordered = ordered && Before(found.back(), s.column);
        if (found.size() == 1) firstRun = k;
        complete = complete && k - runStart == firstRun;
      }
      runStart = k;
      found.push_back(s.column);
    }
    if (complete && found.size() > 1) {
      const std::size_t i = k - runStart;
      complete = i < firstRun && s.row == split(i).row;
    }
  }
  complete = complete && found.size() > 1 && n - runStart == firstRun;
  if (!ordered) {
    std::sort(found.begin(), found.end(), Before);
    found.erase(std::unique(found.begin(), found.end()), found.end());
  }
  if (static_cast<std::int64_t>(found.size()) != columns) return std::unexpected(found.size());
  if (ordered && complete) {
    layout.rows_ = static_cast<std::int64_t>(firstRun);
    return layout;
  }

  // Holes: the rows are every row index seen in any column, in OID order.
  std::vector<std::uint32_t> byRow(n);
  for (std::size_t k = 0; k < n; ++k) byRow[k] = static_cast<std::uint32_t>(k);
  std::sort(byRow.begin(), byRow.end(),
            [&](std::uint32_t a, std::uint32_t b) { return Before(split(a).row, split(b).row); });
  std::size_t rows = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == 0 || split(byRow[j]).row != split(byRow[j - 1]).row) ++rows;
  }
  layout.rows_ = static_cast<std::int64_t>(rows);
  layout.columns_ = columns;
  layout.grid_.assign(found.size() * rows, kNone);
  std::size_t row = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const Split s = split(byRow[j]);
    if (j > 0 && s.row != split(byRow[j - 1]).row) ++row;
    const auto column =
        static_cast<std::size_t>(std::lower_bound(found.begin(), found.end(), s.column, Before) - found.begin());
    layout.grid_[column * rows + row] = byRow[j];
  }
  return layout;
}

bool TableLayout::Position(std::int64_t column, std::int64_t row, std::int64_t& position) const noexcept {
  return !__builtin_mul_overflow(rows_, column, &position) && !__builtin_add_overflow(position, row, &position);
}

Place TableLayout::Find(std::int64_t column, std::int64_t row) const noexcept {
  if (grid_.empty()) {
    std::int64_t p = 0;
    if (!Position(column, row, p) || p < 0 || p >= count_) return {};
    return {Place::At, static_cast<std::uint32_t>(p)};
  }
  if (column < 0 || column >= columns_) return {};
  const std::uint32_t binding = grid_[static_cast<std::size_t>(column * rows_ + row)];
  if (binding == kNone) return {Place::Absent};
  return {Place::At, binding};
}

}  // namespace rw::snmp
