#pragma once
// Runs a shell command (a real client such as curl) and takes what it writes.
#include <cstdio>
#include <optional>
#include <string>

namespace rw::testing {

// The command's standard output; nullopt when it could not run or did not exit with 0.
inline std::optional<std::string> CommandOutput(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

}  // namespace rw::testing
