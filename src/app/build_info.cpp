/*
 * Turns two build-time macros into constants, each with a fallback when left undefined.
 */
#include "app/build_info.hpp"

#ifndef RW_VERSION
#define RW_VERSION "dev"
#endif
#ifndef RW_BUILD_DATE
#define RW_BUILD_DATE "unknown"
#endif

namespace rw::app {

const std::string_view Version = RW_VERSION;
const std::string_view BuildDate = RW_BUILD_DATE;

}  // namespace rw::app
