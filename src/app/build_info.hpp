#pragma once
// The service's name and the settings fixed when the executable is built.
#include <string_view>

namespace rw::app {

inline constexpr std::string_view kServiceName = "railwarden";

extern const std::string_view Version;
extern const std::string_view BuildDate;

}  // namespace rw::app
