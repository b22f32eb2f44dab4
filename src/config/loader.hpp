#pragma once
// The layered configuration loader: YAML files, then the service's prefixed environment, then an
// explicit table of mapped variables, merged in that order and decoded into a record.
#include <span>
#include <string>
#include <string_view>

#include "config/decode.hpp"
#include "config/env_source.hpp"
#include "config/flag.hpp"
#include "config/tree.hpp"
#include "core/result.hpp"

namespace rw::config {

// A read-only file tree that replaces the operating system's file system for loading.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
};

// Reads a whole file after lexical cleaning of its path; errors read "open PATH: reason".
Result<std::string> ReadOsFile(const std::string& path);

// Everything the loader merges, in order. With no file loaded and at least one failure, the
// joined failures; failures of other files are dropped once one file loads. `mapping` may be
// null (no mapped layer).
Result<Node> BuildTree(const std::string& prefix, const FileSystem* filesystem, std::span<const std::string> paths,
                       const EnvMapping* mapping, std::span<const std::string_view> environment);

template <Record T>
Status LoadIntoMultiple(T& config, const std::string& prefix, const FileSystem* filesystem,
                        std::span<const std::string> paths, const EnvMapping* mapping) {
  const std::vector<std::string_view> environment = ProcessEnvironment();
  Result<Node> tree = BuildTree(prefix, filesystem, paths, mapping, environment);
  if (!tree) return Fail(std::move(tree.error()));
  return Decode(*tree, config);
}

template <Record T>
Status LoadInto(T& config, const std::string& prefix, const std::string& path, const EnvMapping* mapping) {
  const std::string paths[] = {path};
  return LoadIntoMultiple(config, prefix, nullptr, paths, mapping);
}

// The service's entry point: the path comes from the `config` flag of the command line (which
// may end the process for -h or a bad command line); the service name is also the env prefix.
template <Record T>
Status LoadIntoForService(T& config, const std::string& serviceName, const EnvMapping* mapping, int argc,
                          const char* const* argv) {
  const std::string path = GetConfigFilePathFromFlag(serviceName, argc, argv);
  return LoadInto(config, serviceName, path, mapping);
}

}  // namespace rw::config
