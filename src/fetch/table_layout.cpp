#include "fetch/table_layout.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

#include "snmp/oid_text.hpp"

namespace rw::fetch {
namespace {

// Two texts inside the names' buffer, compared eight bytes at a time: the buffer may be read a
// few bytes past either text (WalkedNames::kSlack), and the bytes past their end are masked out.
// Every binding's row and column are compared here, a few bytes each.
bool Same(const char* x, const char* y, std::size_t n) noexcept {
  static_assert(WalkedNames::kSlack >= 8);
  if (n == 0) return true;  // (and perhaps no buffer at all)
  for (;; x += 8, y += 8, n -= 8) {
    std::uint64_t u = 0;
    std::uint64_t v = 0;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (n <= 8) {
      const unsigned unused = 8 * static_cast<unsigned>(8 - n);
      const std::uint64_t diff = u ^ v;
      return (std::endian::native == std::endian::little ? diff << unused : diff >> unused) == 0;
    }
    if (u != v) return false;
  }
}

bool Same(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && Same(a.data(), b.data(), a.size());
}

// A table's entry is always arc 1 under the table (SMI): a walk of the table itself names every
// cell ".1.COLUMN.ROW" after the root, a walk of its entry ".COLUMN.ROW". The column never lies
// deeper, whatever the arcs of the row share: a device that returns one column of a table with an
// index of several arcs must not have its first index arc read as the column.
constexpr std::string_view kEntryArc = ".1";

// Whether `name` reads as the table's entry arc, a column and a row.
bool UnderEntry(std::string_view name) noexcept {
  if (name.size() < kEntryArc.size() + 4 || !name.starts_with(kEntryArc) || name[kEntryArc.size()] != '.') {
    return false;
  }
  const std::size_t dot = name.find('.', kEntryArc.size() + 1);
  return dot != std::string_view::npos && dot > kEntryArc.size() + 1 && dot + 1 < name.size();
}

// What comes before the column arc in every name: the entry arc when every name has one, followed
// by a column and a row (the root names the table); else nothing (the root names the entry, or
// something that is no table).
std::size_t ColumnDepth(const WalkedNames& names) noexcept {
  for (std::size_t k = 0; k < names.Size(); ++k) {
    if (!UnderEntry(names[k])) return 0;
  }
  return kEntryArc.size();
}

// A name split after its entry arc, if any: its column arc and the rest (the row), both without
// their leading dot.
struct Split {
  std::string_view column;
  std::string_view row;
};

// The split of a name after `prefix` (a length: its entry arc, or none): a name that ends there or
// has no row gives empty parts.
Split SplitAt(std::string_view name, std::size_t prefix) noexcept {
  if (name.size() <= prefix + 1) return {};
  const std::string_view rest = name.substr(prefix + 1);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, dot), rest.substr(dot + 1)};
}

bool Before(std::string_view a, std::string_view b) noexcept { return snmp::CompareOids(a, b) < 0; }

// The rows of a table without holes, or 0 (then the names say nothing here). A walk comes in OID
// order, so each column is one run of bindings, and the table is complete when every run holds the
// first run's rows in the same order. Each name is compared with two others, a few bytes each: with
// its run's first name up to its row (prefix and column), with the first run's name of its row
// from there. No name is split and nothing is built but the list of columns.
std::size_t CompleteRows(const WalkedNames& names, std::size_t prefix, std::vector<std::string_view>& columns) {
  const std::size_t n = names.Size();
  // The length of "prefix.column." in name k, or 0 when the name has no column and row after the
  // prefix.
  auto head = [&](std::size_t k) -> std::size_t {
    const std::string_view name = names[k];
    if (name.size() <= prefix + 1 || name[prefix] != '.') return 0;
    const std::size_t dot = name.find('.', prefix + 1);
    return dot == std::string_view::npos || dot + 1 == name.size() ? 0 : dot + 1;
  };
  const std::size_t firstHead = head(0);
  if (firstHead == 0) return 0;
  const std::string_view first = names[0].substr(0, firstHead);
  std::size_t rows = 1;
  while (rows < n && names[rows].size() > firstHead && Same(names[rows].substr(0, firstHead), first)) ++rows;
  if (rows == n || n % rows != 0) return 0;
  std::vector<std::string_view> rowTexts(rows);
  for (std::size_t i = 0; i < rows; ++i) rowTexts[i] = names[i].substr(firstHead);
  columns.push_back(first.substr(prefix + 1, firstHead - prefix - 2));
  for (std::size_t start = rows; start < n; start += rows) {
    const std::size_t runHead = head(start);
    if (runHead == 0) return 0;
    const std::string_view run = names[start].substr(0, runHead);
    const std::string_view column = run.substr(prefix + 1, runHead - prefix - 2);
    if (!Same(run.substr(0, prefix), first.substr(0, prefix)) || !Before(columns.back(), column)) return 0;
    columns.push_back(column);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::string_view name = names[start + i];
      const std::string_view row = rowTexts[i];
      if (name.size() != runHead + row.size() || !Same(name.data(), run.data(), runHead) ||
          !Same(name.data() + runHead, row.data(), row.size())) {
        return 0;
      }
    }
  }
  return rows;
}

}  // namespace

void WalkedNames::Reserve(std::size_t count, std::size_t bytes) {
  ends_.reserve(count);
  if (bytes > capacity_) Grow(bytes - size_);
}

bool WalkedNames::Grow(std::size_t more) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (more > kMax - size_) return false;
  const std::size_t capacity = std::min(kMax, std::max<std::size_t>(size_ + more, 2 * std::size_t{capacity_}));
  auto text = std::make_unique_for_overwrite<char[]>(capacity + kSlack);
  if (size_ > 0) std::memcpy(text.get(), text_.get(), size_ + kSlack);
  text_ = std::move(text);
  capacity_ = static_cast<std::uint32_t>(capacity);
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
  // A table without holes: the position rule finds every cell, and nothing more is built. In OID
  // order, every name lies under the entry arc when the first and the last do; CompleteRows checks
  // the others as it compares them.
  std::vector<std::string_view> found;  // the distinct columns, in OID order
  const std::size_t entry = UnderEntry(names[0]) && UnderEntry(names[n - 1]) ? kEntryArc.size() : 0;
  if (const std::size_t rows = CompleteRows(names, entry, found); rows > 0) {
    if (static_cast<std::int64_t>(found.size()) != columns) return std::unexpected(found.size());
    layout.rows_ = static_cast<std::int64_t>(rows);
    return layout;
  }

  // Any other walk: each name split after its entry arc (when every name has one), its column
  // looked up among the distinct ones.
  found.clear();
  const std::size_t prefix = ColumnDepth(names);
  auto split = [&](std::size_t k) { return SplitAt(names[k], prefix); };
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view column = split(k).column;
    if (found.empty() || column != found.back()) found.push_back(column);
  }
  std::sort(found.begin(), found.end(), Before);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (static_cast<std::int64_t>(found.size()) != columns) return std::unexpected(found.size());

  // Holes: the rows are every row index seen in any column, in OID order. Each binding's row is
  // interned by its text (an open-addressed table of row numbers), then the distinct rows alone
  // are sorted.
  std::vector<std::uint32_t> rowOf(n);
  std::vector<std::uint32_t> firstOfRow;  // one binding of each distinct row
  std::vector<std::uint32_t> slots(std::bit_ceil(2 * n), kNone);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view row = split(k).row;
    const std::size_t hash = std::hash<std::string_view>{}(row);
    std::size_t slot = hash & mask;
    while (slots[slot] != kNone && split(firstOfRow[slots[slot]]).row != row) slot = (slot + 1) & mask;
    if (slots[slot] == kNone) {
      slots[slot] = static_cast<std::uint32_t>(firstOfRow.size());
      firstOfRow.push_back(static_cast<std::uint32_t>(k));
    }
    rowOf[k] = slots[slot];
  }
  const std::size_t rows = firstOfRow.size();
  std::vector<std::uint32_t> order(rows);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return Before(split(firstOfRow[a]).row, split(firstOfRow[b]).row);
  });
  std::vector<std::uint32_t> rank(rows);
  for (std::size_t i = 0; i < rows; ++i) rank[order[i]] = static_cast<std::uint32_t>(i);

  layout.rows_ = static_cast<std::int64_t>(rows);
  layout.columns_ = columns;
  layout.grid_.assign(found.size() * rows, kNone);
  std::string_view column;
  std::size_t at = 0;  // the column's index among the distinct columns, looked up once per run
  for (std::size_t k = 0; k < n; ++k) {
    const Split s = split(k);
    if (k == 0 || s.column != column) {
      column = s.column;
      at = static_cast<std::size_t>(std::lower_bound(found.begin(), found.end(), column, Before) - found.begin());
    }
    layout.grid_[at * rows + rank[rowOf[k]]] = static_cast<std::uint32_t>(k);
  }
  return layout;
}

}  // namespace rw::fetch
