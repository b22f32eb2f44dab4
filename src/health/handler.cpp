#include "health/handler.hpp"

#include "health/readiness.hpp"

namespace rw::health {
namespace {

// The length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) return 0;
  return n;
}

// A JSON string as the standard encoder writes it: HTML-sensitive characters, line and paragraph
// separators and control characters escaped; invalid UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace

std::string EncodeInfo(const std::string& serviceName, const std::map<std::string, bool>& conditions) {
  std::string out = "{\"service_name\":";
  AppendJsonString(out, serviceName);
  out += ",\"readiness_conditions\":{";
  bool first = true;
  for (const auto& [name, ready] : conditions) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, name);
    out += ready ? ":true" : ":false";
  }
  out += "}}";
  return out;
}

void handler::getInfo(http::Response& response, http::Request& request) const {
  // Encoding a text and a map of booleans cannot fail, so there is no error answer here.
  response.body = EncodeInfo(serviceName_, GetReadinessConditionsFromCtx(request)->getState());
  response.headers.Set("Content-Type", "application/json");
  response.status = 200;
}

void handler::getLive(http::Response&, http::Request&) const {}

void handler::getReady(http::Response& response, http::Request& request) const {
  if (!GetReadinessConditionsFromCtx(request)->AllReady()) response.status = 500;
}

}  // namespace rw::health
