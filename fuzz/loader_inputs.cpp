/*
 * Hands text to the service's two loaders without writing it to disk: the service configuration
 * goes through an in-memory file system object, the fleet file through an anonymous memory file
 * reached by its path under /proc. Both entry functions turn a refusal by the loader into false.
 */
#include "loader_inputs.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/loader.hpp"
#include "logging/output.hpp"
#include "service/config.hpp"
#include "service/fleet.hpp"

namespace rw::fuzzing {
namespace {

// The configuration file as the loader's read-only file tree offers it.
class OneFile : public config::FileSystem {
 public:
  explicit OneFile(std::string_view text) : text_(text) {}
  Result<std::string> ReadFile(const std::string&) const override { return std::string(text_); }

 private:
  std::string_view text_;
};

// The fleet loader takes a path: an in-memory file keeps every run off the disk.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fleet.yml", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {
    if (fd_ < 0) std::abort();
  }
  const std::string& Hold(std::string_view text) {
    // Emptied first, as a shorter text would otherwise keep the tail of the one before: 40 bytes
    // written over 100 would leave 60 old ones.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
    return path_;
  }

 private:
  // Declared before path_, whose initialiser reads it: descriptor 5 gives "/proc/self/fd/5".
  int fd_;
  std::string path_;
};

}  // namespace

void SilenceLogger() { logging::ClearOutputs(); }

bool ExerciseServiceConfig(std::string_view text) {
  const OneFile file(text);
  const std::string paths[] = {"railwarden.yml"};
  const config::EnvMapping mapping = {{"CCU_SNMP_AUTHPASSPHRASE", "service.snmp.auth_pass"}};
  service::Config cfg = service::NewConfig();
  return config::LoadIntoMultiple(cfg, "railwarden", &file, paths, &mapping) &&
         cfg.service.snmp.FillSnmpValues().has_value();
}

bool ExerciseFleetFile(std::string_view text) {
  static MemoryFile file;
  Result<service::Fleet> fleet = service::LoadFleetConfiguration(file.Hold(text));
  if (!fleet) return false;
  for (const auto& [type, ranges] : fleet->TrainTypes) {
    // The 20-digit number exceeds what 64 bits hold, and "x" is no number at all.
    for (const char* rsu : {"0", "1", "4711", "99999999999999999999", "x"}) (void)fleet->GetRangeSettings(type, rsu);
  }
  return true;
}

}  // namespace rw::fuzzing
