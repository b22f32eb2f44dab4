#pragma once
// Fetches the scalar objects of one device entry with get requests of at most
// snmp::kMaxOidsPerRequest OIDs.
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "fetch/fetcher.hpp"
#include "fetch/walk_item.hpp"
#include "snmp/snmp_client.hpp"

namespace rw::fetch {

class Getter : public Fetcher {
 public:
  // `conn` must outlive the getter.
  Getter(snmp::SnmpClient& conn, const std::map<std::string, std::string>& snmpItems,
         std::map<std::string, PreferredType> preferredTypes);

  Result<ValueMap> FetchItems() override;

  const std::vector<std::vector<std::string>>& oidBatches() const noexcept { return oidBatches_; }

 private:
  Result<std::vector<snmp::VarBind>> getValues(const std::vector<std::string>& batch);

  snmp::SnmpClient* conn_;
  std::unordered_map<std::string, std::string> oidToNameMapping_;
  std::map<std::string, PreferredType> preferredTypes_;
  std::vector<std::vector<std::string>> oidBatches_;
};

std::unique_ptr<Getter> NewGetter(snmp::SnmpClient& conn, const std::map<std::string, std::string>& snmpItems,
                                  std::map<std::string, PreferredType> preferredTypes);

}  // namespace rw::fetch
