#pragma once
// Checks an exposition with the real scraper's own checker, `promtool check metrics`.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace rw::testing {

struct PromtoolResult {
  bool ran = false;      // promtool is installed and could be started
  bool parsed = false;   // the text format was read without error
  std::string problems;  // lint findings other than missing help texts
  std::string output;
};

inline PromtoolResult PromtoolCheck(const std::string& exposition) {
  PromtoolResult result;
  char path[] = "/tmp/rw-promtool-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return result;
  ::close(fd);
  std::ofstream(path, std::ios::binary) << exposition;
  const std::string cmd = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ::unlink(path);
    return result;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) result.output.append(buf, n);
  const int status = ::pclose(p);
  ::unlink(path);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.ran = code != 127 && code != -1;
  // 0: clean; 3: lint findings only; anything else: the text could not be read.
  result.parsed = code == 0 || code == 3;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // Families without help text are allowed: device gauges carry none.
    if (!line.empty() && !line.ends_with("no help text")) result.problems += line + "\n";
  }
  return result;
}

}  // namespace rw::testing
