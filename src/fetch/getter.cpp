#include "fetch/getter.hpp"

#include <fmt/format.h>

#include <utility>

#include "fetch/values.hpp"
#include "logging/log.hpp"
#include "snmp/varbind_text.hpp"

namespace rw::fetch {
namespace {
constexpr std::uint8_t kNoError = 0;
// Answered by older agents when some of the objects are missing; the bindings still count.
constexpr std::uint8_t kNoSuchName = 2;
}  // namespace

Getter::Getter(snmp::SnmpClient& conn, const std::map<std::string, std::string>& snmpItems,
               std::map<std::string, PreferredType> preferredTypes)
    : conn_(&conn), preferredTypes_(std::move(preferredTypes)) {
  // The map is ordered by name, so the batches follow the names' byte-wise order; when two names
  // share one OID the later name wins the mapping, and the OID is asked for once per name.
  std::vector<std::string> batch;
  for (const auto& [name, oid] : snmpItems) {
    oidToNameMapping_[oid] = name;
    batch.push_back(oid);
    if (batch.size() == snmp::kMaxOidsPerRequest) oidBatches_.push_back(std::exchange(batch, {}));
  }
  if (!batch.empty()) oidBatches_.push_back(std::move(batch));
}

std::unique_ptr<Getter> NewGetter(snmp::SnmpClient& conn, const std::map<std::string, std::string>& snmpItems,
                                  std::map<std::string, PreferredType> preferredTypes) {
  return std::make_unique<Getter>(conn, snmpItems, std::move(preferredTypes));
}

Result<std::vector<snmp::VarBind>> Getter::getValues(const std::vector<std::string>& batch) {
  auto response = conn_->Get(batch);
  if (!response) return Fail(response.error());
  if (response->ErrorStatus != kNoError && response->ErrorStatus != kNoSuchName) {
    return Fail(WrapPrefix(Error(ErrSnmpErrorCode), fmt::format("{}", response->ErrorStatus)));
  }
  return std::move(response->Variables);
}

Result<ValueMap> Getter::FetchItems() {
  ValueMap values;
  for (const auto& batch : oidBatches_) {
    auto bindings = getValues(batch);
    if (!bindings) return Fail(bindings.error());
    for (const snmp::VarBind& binding : *bindings) {
      auto name = oidToNameMapping_.find(binding.Name);
      if (name == oidToNameMapping_.end()) continue;
      auto value = parseValue(binding, "");
      if (!value) {
        LOG_AT_ERR(ParseFailureLevel(value.error()), value.error(), "failed to parse oid value: {}",
                   snmp::FormatVarBind(binding));
        continue;
      }
      auto preferred = preferredTypes_.find(name->second);
      if (preferred != preferredTypes_.end()) *value = convertToPreferred(preferred->second, std::move(*value));
      values.insert_or_assign(name->second, std::move(*value));
    }
  }
  return values;
}

}  // namespace rw::fetch
