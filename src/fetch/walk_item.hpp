#pragma once
// One table of a device as the fleet file describes it and the walker lays it out.
#include <cstdint>
#include <string>
#include <vector>

namespace rw::fetch {

// Parse format of OctetString values: "hex" turns bytes into colon-separated hexadecimal.
using StrParseFormat = std::string;
// Conversion of fetched scalar values: "float" is the only one with an effect.
using PreferredType = std::string;

struct WalkField {
  std::string Name;         // last part of each value name
  std::int64_t Stride = 0;  // position of the column among the walked columns, from 0
  StrParseFormat Format;
};

struct WalkItem {
  std::string OID;               // root of the walk
  std::int64_t IndexStart = 0;   // number of the first row in value names
  std::int64_t TotalFields = 0;  // columns the walk returns, listed or not
  std::vector<WalkField> Fields;
};

}  // namespace rw::fetch
