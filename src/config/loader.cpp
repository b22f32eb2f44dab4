/*
 * Builds one configuration tree out of files and environment variables. BuildTree reads each path
 * through the given file system or ReadOsFile, parses it and merges it, then merges the
 * environment layers. File failures are collected instead of returned at once, because whether
 * they matter is known only after the last path.
 */
#include "config/loader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "config/detail/yaml_source.hpp"
#include "core/ascii.hpp"
#include "core/errno_text.hpp"

namespace rw::config {
namespace {

// Configuration files are small; a bound keeps a wrong path (a device, a huge file) harmless.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

std::string Reason(int err) { return LowerFirst(ErrnoText(err)); }

// Works on the text alone, without looking at symbolic links: "a//b/../c/" becomes "a/c". A lone
// "/" keeps its slash.
std::string CleanPath(const std::string& path) {
  if (path.empty()) return path;
  std::string cleaned = std::filesystem::path(path).lexically_normal().string();
  if (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

}  // namespace

Result<std::string> ReadOsFile(const std::string& path) {
  const std::string cleaned = CleanPath(path);
  const int fd = ::open(cleaned.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error(fmt::format("open {}: {}", path, Reason(errno))));
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Fail(Error(fmt::format("read {}: {}", path, Reason(err))));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Checked after the append, so the content can pass the bound by at most one buffer before it
    // is refused; a file of exactly the bound is accepted.
    if (content.size() > kMaxFileBytes) {
      ::close(fd);
      return Fail(Error(fmt::format("read {}: larger than {} bytes", path, kMaxFileBytes)));
    }
  }
  ::close(fd);
  return content;
}

Result<Node> BuildTree(const std::string& prefix, const FileSystem* filesystem, std::span<const std::string> paths,
                       const EnvMapping* mapping, std::span<const std::string_view> environment) {
  Node tree = Node::Map();
  std::vector<Error> failures;
  bool loaded = false;
  for (const std::string& path : paths) {
    Result<std::string> content = filesystem != nullptr ? filesystem->ReadFile(path) : ReadOsFile(path);
    if (!content) {
      failures.push_back(std::move(content.error()));
      continue;
    }
    Result<Node> parsed = ParseYaml(*content, path);
    if (!parsed) {
      // The path is added here for parse errors; those of ReadOsFile already carry it.
      failures.push_back(Wrap(parsed.error(), fmt::format("{}: {}", path, parsed.error().Text())));
      continue;
    }
    Merge(tree, std::move(*parsed));
    loaded = true;
  }
  // An empty path list has no failures either, so it goes on and yields a tree of the environment
  // alone.
  if (!loaded && !failures.empty()) return Fail(failures.size() == 1 ? failures.front() : Join(std::move(failures)));

  Merge(tree, PrefixedEnvLayer(environment, EnvPrefix(prefix)));
  if (mapping != nullptr) Merge(tree, MappedEnvLayer(environment, *mapping));
  return tree;
}

}  // namespace rw::config
