#include <fmt/format.h>

#include "logging/log.hpp"

namespace rw::logging {
namespace {

// Where the parameter list of the outermost function starts, or npos: the '(' matching the last
// ')' (trailing qualifiers such as " const" are skipped).
std::size_t ParameterListStart(std::string_view s) {
  const std::size_t close = s.rfind(')');
  if (close == std::string_view::npos) return close;
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Drops the return type: the qualified name starts after the last blank that is not inside
// template arguments. An operator's own symbols ("operator<") do not count as brackets.
std::string_view WithoutReturnType(std::string_view s) {
  std::size_t scanEnd = s.size();
  if (const std::size_t op = s.rfind("operator"); op != std::string_view::npos) {
    const std::string_view rest = s.substr(op + 8);
    if (rest.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos) {
      scanEnd = op;
    }
  }
  int depth = 0;
  for (std::size_t i = scanEnd; i-- > 0;) {
    const char c = s[i];
    if (c == '>' || c == ')') ++depth;
    if ((c == '<' || c == '(') && depth > 0) --depth;
    if (c == ' ' && depth == 0) return s.substr(i + 1);
  }
  return s;
}

}  // namespace

std::string QualifiedFunctionName(std::string_view signature) {
  if (const std::size_t with = signature.find(" [with "); with != std::string_view::npos) {
    signature = signature.substr(0, with);
  }
  // A lambda reads "Enclosing(args)::<lambda(args)>", perhaps with " mutable": name it after its
  // enclosing function.
  if (const std::size_t lambda = signature.find("::<lambda"); lambda != std::string_view::npos) {
    return QualifiedFunctionName(signature.substr(0, lambda)) + "::<lambda>";
  }
  std::string_view name = signature;
  if (const std::size_t params = ParameterListStart(signature); params != std::string_view::npos) {
    name = signature.substr(0, params);
  }
  name = WithoutReturnType(name);
  if (name.starts_with("static ")) name.remove_prefix(7);
  // Anonymous namespaces say nothing about where to look.
  std::string qualified(name);
  for (std::size_t at; (at = qualified.find("{anonymous}::")) != std::string::npos;) qualified.erase(at, 13);
  return qualified;
}

CallSite MakeCallSite(const std::source_location& location) {
  return CallSite{QualifiedFunctionName(location.function_name()),
                  fmt::format("{}:{}", location.file_name(), location.line())};
}

}  // namespace rw::logging
