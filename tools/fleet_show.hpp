#pragma once
// What one unit would poll, as YAML: stable key order, so two versions of a fleet file can be
// compared with diff.
#include <string>

#include "core/result.hpp"
#include "service/fleet.hpp"

namespace rw::tools {

struct Unit {
  std::string trainType;
  std::string rsuNumber;
  std::string subType;  // the sub_train_type label; the train type when not given
};

// The unit's settings as the service would choose them; the error is the service's own.
Result<std::string> ShowUnit(const service::Fleet& fleet, const Unit& unit);

}  // namespace rw::tools
