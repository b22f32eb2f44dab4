#pragma once
// An SnmpClient that answers from a script and records what it was asked.
#include <deque>
#include <string>
#include <vector>

#include "snmp/snmp_client.hpp"

namespace rw::snmp::testing {

class FakeClient : public SnmpClient {
 public:
  std::vector<std::vector<std::string>> gets;   // the OIDs of every Get, in order
  std::deque<Result<SnmpResponse>> getAnswers;  // one per Get; an empty response when none is left
  std::vector<std::string> walks;               // the root of every Walk
  std::vector<VarBind> walkBindings;            // handed to the callback in order
  std::optional<Error> walkError;               // ends the walk after the bindings

  Status Connect() override { return {}; }

  Result<SnmpResponse> Get(const std::vector<std::string>& oids) override {
    gets.push_back(oids);
    if (getAnswers.empty()) return SnmpResponse{};
    auto answer = std::move(getAnswers.front());
    getAnswers.pop_front();
    return answer;
  }

  Status Walk(std::string_view root, const WalkFunc& fn) override {
    walks.emplace_back(root);
    for (VarBind binding : walkBindings) {  // a copy: the walker takes what it is given
      if (Status status = fn(binding); !status) return status;
    }
    if (walkError) return Fail(*walkError);
    return {};
  }
};

inline VarBind Bind(std::string name, Asn1Type type, VarBindValue value = {}) {
  return VarBind{std::move(name), static_cast<std::uint8_t>(type), std::move(value)};
}

}  // namespace rw::snmp::testing
