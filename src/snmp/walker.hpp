#pragma once
// Walks one table of a device and lays the walked objects out into named row values.
#include <string>
#include <vector>

#include "snmp/fetcher.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp/walk_item.hpp"

namespace rw::snmp {

inline constexpr Sentinel ErrNoColumns{"walk item has no columns (total_fields 0)"};

class Walker : public Fetcher {
 public:
  // `conn` must outlive the walker.
  Walker(SnmpClient& conn, std::string name, WalkItem item);

  Result<ValueMap> FetchItems() override;
  // "walker: " and the walk item's name.
  std::string String() const;

 private:
  Result<std::vector<VarBind>> walkValue();

  SnmpClient* conn_;
  std::string name_;
  WalkItem item_;
  std::size_t lastCount_ = 0;  // bindings of the last walk: the next one is sized for as many
};

}  // namespace rw::snmp
