#pragma once
// Walks one table of a device and lays the walked objects out into named row values: by their
// names (column and row index) for a table of several columns, by position for a single column.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_throttle.hpp"
#include "fetch/fetcher.hpp"
#include "fetch/table_layout.hpp"
#include "fetch/walk_item.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::fetch {

inline constexpr Sentinel ErrNoColumns{"walk item has no columns (total_fields 0)"};
// The walk's distinct columns are not total_fields in number, so no value can be placed: nothing of
// the walk is recorded, and the walker has logged it (see Walker).
inline constexpr Sentinel ErrColumnCount{"walked columns do not match total_fields"};

class Walker : public Fetcher {
 public:
  // `conn` must outlive the walker. A walk that cannot be laid out is logged as a poller logs the
  // failures of its cycles (a device polled every second must not write a line a second): the
  // first of a run, then one per maxLogLines + 1 alike (FailureThrottle), and one line once a walk
  // can be laid out again; each line names `device` (the poller's name for it) beside the walker.
  Walker(snmp::SnmpClient& conn, std::string name, WalkItem item, std::string device = {},
         int maxLogLines = DefaultMaxLogLines);

  Result<ValueMap> FetchItems() override;
  // "walker: " and the walk item's name.
  std::string String() const;

 private:
  // What the walker keeps of each binding until the walk ends: a number inline (16 bytes where a
  // whole binding takes 112), anything else (octets, text, a value it cannot use, with the name
  // a message may print) as a binding in `aside`.
  enum class Held : std::uint8_t { Int, Unsigned, Float, Double, Bool, Aside };
  struct Cell {
    std::uint8_t type = 0;
    Held held = Held::Aside;
    std::uint32_t aside = 0;  // the binding's place in `aside`
    union {
      std::int64_t i;
      std::uint64_t u;
      float f;
      double d;
      bool b;
    } number{};
  };
  static_assert(sizeof(Cell) == 16);
  struct Walked {
    std::vector<Cell> cells;
    std::vector<snmp::VarBind> aside;
    WalkedNames names;  // after the root; kept only where names place the values
  };

  Result<Walked> walkValue();
  static void Keep(snmp::VarBind& binding, Walked& walked);
  static Result<Value> Parse(const Walked& walked, const Cell& cell, std::string_view format);
  Result<TableLayout> Layout(const Walked& walked);
  // The walker and its device, for the lines of a walk that cannot be laid out.
  std::string Where() const;
  bool ByName() const noexcept { return item_.TotalFields > 1; }

  snmp::SnmpClient* conn_;
  std::string name_;
  WalkItem item_;
  std::string root_;  // item_.OID as the client walks it
  std::string device_;
  FailureThrottle layoutFailures_;
  // The last walk's bindings and name bytes: the next one is sized for as many.
  std::size_t lastCount_ = 0;
  std::size_t lastNameBytes_ = 0;
};

}  // namespace rw::fetch
