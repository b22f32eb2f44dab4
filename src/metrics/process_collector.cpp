/*
 * Turns what /proc tells about one process into metric families, up to nine per scrape. Collect
 * reads each source, hands its text to a small parser and wraps the figures it gets with One;
 * AppendTextFrom formats the result as exposition text. A source that cannot be read, or a figure
 * that does not parse, drops only the families that depend on it while the others still go out.
 * Nothing but the directory path is kept between scrapes, so each one reads /proc afresh.
 */
#include "metrics/process_collector.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "metrics/text_format.hpp"

namespace rw::metrics {
namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A family with a single sample and no labels. The value goes into the member that the text writer
// reads for that type: counter for Counter, gauge for anything else, so a Histogram cannot be
// built here.
MetricFamily One(std::string name, std::string help, MetricType type, double value) {
  ClientMetric metric;
  if (type == MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  return MetricFamily{std::move(name), std::move(help), type, {std::move(metric)}};
}

// The fields of /proc/PID/stat after the command name, which may itself hold blanks and
// parentheses; field 3 (state) comes first.
std::vector<std::string> StatFields(const std::string& stat) {
  std::vector<std::string> fields;
  // The last ')' ends the name: "7 (a) b) S 1" gives "S" and "1", while stopping at the first one
  // would shift every index by one.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::optional<double> Number(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12kB" is refused rather than read as 12; an empty text
  // fails too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The boot time from /proc/stat's "btime" line, in seconds since the epoch.
std::optional<double> BootTime(const std::string& procRoot) {
  const auto stat = ReadFile(procRoot + "/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  for (std::string line; std::getline(lines, line);) {
    // Searching back from position 0 matches only at the start of the line; 6 is the length of
    // "btime ".
    if (line.rfind("btime ", 0) == 0) return Number(line.substr(6));
  }
  return std::nullopt;
}

// The soft limit of a /proc/PID/limits row; "unlimited" is the largest 64-bit value.
std::optional<double> SoftLimit(const std::string& limits, std::string_view row) {
  const std::size_t at = limits.find(row);
  if (at == std::string::npos) return std::nullopt;
  // The row name holds blanks itself, so splitting into words starts after it and the first word
  // found is the soft limit.
  std::istringstream fields(limits.substr(at + row.size()));
  std::string soft;
  fields >> soft;
  // A double cannot hold 2^64-1 exactly: it rounds to 2^64, which is written as
  // 1.8446744073709552e+19.
  if (soft == "unlimited") return static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  return Number(soft);
}

std::optional<double> OpenFds(const std::string& fdDir) {
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Leaves out "." and ".."; the descriptors' own entries are named by number.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;  // with the directory stream's own descriptor, as every reader of fd/ sees it
}

// Received and sent bytes summed over every interface of the process's network namespace.
std::optional<std::pair<double, double>> NetworkBytes(const std::string& netDev) {
  std::istringstream lines(netDev);
  std::string line;
  std::getline(lines, line);  // two header lines
  std::getline(lines, line);
  double received = 0;
  double sent = 0;
  bool any = false;
  while (std::getline(lines, line)) {
    // Cutting at the colon gives the same columns whether or not a blank stands between it and the
    // first counter.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::vector<double> values;
    for (std::string f; fields >> f;) values.push_back(Number(f).value_or(0));
    // Eight receive columns come first, so received bytes are value 0 and sent bytes value 8; a
    // shorter row has no sent figure and is skipped.
    if (values.size() < 9) continue;
    received += values[0];
    sent += values[8];
    any = true;
  }
  // Keeps "no interface row found" apart from interfaces that have carried no traffic, which
  // report zeros.
  if (!any) return std::nullopt;
  return std::make_pair(received, sent);
}

}  // namespace

ProcessCollector::ProcessCollector(std::string procDir) : procDir_(std::move(procDir)) {}

std::vector<MetricFamily> ProcessCollector::Collect() const {
  std::vector<MetricFamily> out;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));

  if (const auto stat = ReadFile(procDir_ + "/stat")) {
    // Field n of the stat line is at index n - 3 here.
    const std::vector<std::string> f = StatFields(*stat);
    // Index 21 is the highest one read below, so this one check covers them all.
    if (f.size() > 21) {
      // Fields 14, 15 and 22 to 24: user and system time in clock ticks, start in ticks since
      // boot, virtual size in bytes, resident size in pages.
      const auto utime = Number(f[11]);
      const auto stime = Number(f[12]);
      const auto start = Number(f[19]);
      const auto vsize = Number(f[20]);
      const auto rss = Number(f[21]);
      if (utime && stime) {
        // At 100 ticks a second, 250 user and 50 system ticks give 3 seconds.
        out.push_back(One("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                          MetricType::Counter, (*utime + *stime) / ticks));
      }
      if (vsize) {
        out.push_back(One("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, *vsize));
      }
      if (rss) {
        out.push_back(
            One("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge, *rss * pageSize));
      }
      // The parent of the process directory is the /proc root, which holds the system-wide stat
      // file. Booted at 1700000000 and started 12345 ticks later, at 100 a second, the process has
      // start time 1700000123.45.
      if (const auto boot = BootTime(procDir_ + "/.."); start && boot) {
        out.push_back(One("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                          MetricType::Gauge, *boot + *start / ticks));
      }
    }
  }
  if (const auto fds = OpenFds(procDir_ + "/fd")) {
    out.push_back(One("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, *fds));
  }
  if (const auto limits = ReadFile(procDir_ + "/limits")) {
    if (const auto maxFds = SoftLimit(*limits, "Max open files")) {
      out.push_back(One("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge, *maxFds));
    }
    if (const auto maxVsize = SoftLimit(*limits, "Max address space")) {
      out.push_back(One("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.",
                        MetricType::Gauge, *maxVsize));
    }
  }
  if (const auto netDev = ReadFile(procDir_ + "/net/dev")) {
    if (const auto bytes = NetworkBytes(*netDev)) {
      out.push_back(One("process_network_receive_bytes_total",
                        "Number of bytes received by the process over the network.", MetricType::Counter,
                        bytes->first));
      out.push_back(One("process_network_transmit_bytes_total", "Number of bytes sent by the process over the network.",
                        MetricType::Counter, bytes->second));
    }
  }
  return out;
}

// Cursor and room are ignored: the whole set goes out in one call, and kEnd tells the caller not
// to come back for more.
std::size_t ProcessCollector::AppendTextFrom(std::string& out, std::size_t, std::size_t) const {
  AppendFamilies(out, Collect());
  return kEnd;
}

}  // namespace rw::metrics
