#pragma once
// Where each cell of a walked table stands among the walk's bindings: by the bindings' names
// (column and row read from each name), or by position for a walk of one column.
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rw::fetch {

// The names of a walk's bindings, in walk order, one after another in one buffer: no text is
// allocated per binding. The walker keeps each name after the walk's root.
class WalkedNames {
 public:
  // Room for `count` names of `bytes` in all, so that a walk like the last one never regrows.
  void Reserve(std::size_t count, std::size_t bytes);
  // False (and nothing kept) when the buffer would outgrow the 32-bit offsets.
  bool Add(std::string_view name) {
    if ((!text_ || name.size() > capacity_ - size_) && !Grow(name.size())) return false;
    char* out = text_.get() + size_;
    if (!name.empty()) std::memcpy(out, name.data(), name.size());
    constexpr std::uint64_t kZero = 0;
    std::memcpy(out + name.size(), &kZero, kSlack);  // what is read past the last name
    size_ += static_cast<std::uint32_t>(name.size());
    ends_.push_back(size_);
    return true;
  }
  std::size_t Size() const noexcept { return ends_.size(); }
  std::size_t Bytes() const noexcept { return size_; }
  std::uint32_t Begin(std::size_t k) const noexcept { return k == 0 ? 0 : ends_[k - 1]; }
  std::uint32_t End(std::size_t k) const noexcept { return ends_[k]; }
  // kSlack bytes past any name may be read (zero past the last one): texts inside the buffer are
  // compared a word at a time.
  static constexpr std::size_t kSlack = sizeof(std::uint64_t);
  std::string_view operator[](std::size_t k) const noexcept {
    return std::string_view(text_.get() + Begin(k), End(k) - Begin(k));
  }

 private:
  bool Grow(std::size_t more);
  std::unique_ptr<char[]> text_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::vector<std::uint32_t> ends_;
};

struct Place {
  enum Kind : std::uint8_t { Outside, Absent, At };
  Kind kind = Outside;
  std::uint32_t binding = 0;  // with At: the binding's index in the walk
};

class TableLayout {
 public:
  // `count` bindings laid out column after column in `columns` columns of equal length; a
  // remainder is never read. Fewer than one column (a negative count) gives no rows.
  static TableLayout ByPosition(std::size_t count, std::int64_t columns);
  // A binding's column is the first arc of its name, or the second when every name starts with
  // the entry arc 1 (the root names the table, not its entry); its row is the rest of its name.
  // The distinct columns in OID order are columns 0 to `columns` - 1, the distinct rows in OID
  // order (over all columns) are rows 0, 1, ... Fails with the number of distinct columns when
  // that is not `columns`. An empty walk is a table without rows.
  static std::expected<TableLayout, std::size_t> ByName(const WalkedNames& names, std::int64_t columns);

  std::int64_t Rows() const noexcept { return rows_; }
  // Where the cell of `column` in `row` (0 <= row < Rows()) stands. Asked once per value: inline.
  Place Find(std::int64_t column, std::int64_t row) const noexcept {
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
  // Position of a cell as the position rule counts it (row + Rows() * column), for messages;
  // false when it overflows.
  bool Position(std::int64_t column, std::int64_t row, std::int64_t& position) const noexcept {
    return !__builtin_mul_overflow(rows_, column, &position) && !__builtin_add_overflow(position, row, &position);
  }

 private:
  std::int64_t rows_ = 0;
  std::int64_t count_ = 0;    // bindings of the walk
  std::int64_t columns_ = 0;  // with a grid: its columns
  // Empty while every column holds every row in the same order (cell (s, i) is binding
  // s * rows + i); else the binding of each cell, column after column, or kNone.
  std::vector<std::uint32_t> grid_;
  static constexpr std::uint32_t kNone = UINT32_MAX;
};

}  // namespace rw::fetch
