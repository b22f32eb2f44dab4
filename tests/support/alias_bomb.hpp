#pragma once
// "Billion laughs" in YAML: a few hundred bytes whose aliases, expanded, hold width^levels
// scalars (10^9 for the defaults). The anchors sit under the keys l0 ... l<levels-1>.
#include <string>

namespace rw::testing {

inline std::string AliasBomb(int levels = 9, int width = 10) {
  std::string text = "l0: &l0 [";
  for (int i = 0; i < width; ++i) text += i == 0 ? "lol" : ", lol";
  text += "]\n";
  for (int level = 1; level < levels; ++level) {
    const std::string below = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < width; ++i) text += i == 0 ? below : ", " + below;
    text += "]\n";
  }
  return text;
}

}  // namespace rw::testing
