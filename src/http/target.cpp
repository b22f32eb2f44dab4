/*
 * Splits the target of an HTTP request into the path and query that a Target carries. ParseTarget
 * drops the scheme and authority of an absolute target, cuts at the first '?', then decodes the
 * path and escapes it again to choose between the decoded and the sent spelling. The query is
 * passed on as it arrived, still escaped.
 */
#include "http/detail/target.hpp"

#include "core/ascii.hpp"

namespace rw::http {
namespace {

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False on a '%' without two hex digits after it; `out` then holds only the part decoded so far. A
// '+' stays a '+'.
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must lie inside `in`: for "a%4", i is 1 and the size 3, so 3 >= 3 refuses it
    // before in[3] is read.
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Characters that a path keeps unescaped in its canonical form.
bool PathKeeps(unsigned char c) noexcept {
  if (IsAsciiAlphaNumeric(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

std::string EscapePath(std::string_view decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (PathKeeps(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool IsSchemeChar(char c, bool first) noexcept {
  if (IsAsciiUpper(c) || IsAsciiLower(c)) return true;
  return !first && (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.');
}

}  // namespace

Result<Target> ParseTarget(std::string_view target) {
  if (target.empty()) return Fail(Error("empty request target"));
  if (target == "*") return Target{"*", ""};

  std::string_view rest = target;
  if (rest.front() != '/') {
    std::size_t i = 0;
    while (i < rest.size() && IsSchemeChar(rest[i], i == 0)) ++i;
    if (i == 0 || rest.substr(i, 3) != "://") return Fail(Error("invalid request target"));
    rest.remove_prefix(i + 3);
    const std::size_t slash = rest.find_first_of("/?");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  Target out;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    out.query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  std::string decoded;
  if (!Unescape(rest, decoded)) return Fail(Error("invalid URL escape in request target"));
  // Routes see the escaped path only when the sender's escaping differs from the canonical one, so
  // "/live%7A" does not reach "/livez" while "/a%20b" reaches "/a b".
  if (EscapePath(decoded) == rest) {
    out.path = std::move(decoded);
  } else {
    // The comparison is exact, and EscapePath writes upper-case hex: "/%C3%A9" is decoded,
    // "/%c3%a9" stays as sent. So does "/a%2Fb", whose decoded '/' would be written bare.
    out.path.assign(rest);
  }
  return out;
}

}  // namespace rw::http
