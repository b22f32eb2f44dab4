/*
 * Converts between duration texts and nanosecond counts. ParseDuration reads a sign, then number
 * and unit pairs until the text is used up, adding each to an unsigned total that gets its sign at
 * the end. FormatDuration picks the unit by magnitude and drops trailing zeros from the fraction.
 */
#include "core/duration.hpp"

#include <fmt/format.h>
#include <cstdint>

namespace rw {
namespace {

// 2^63 is the magnitude of INT64_MIN, one more than the largest positive count, so it is valid
// only with a minus sign.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};
constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view original) { return Error(fmt::format("time: invalid duration \"{}\"", original)); }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number taken without a unit; "-0" and "+0" pass too, as the sign is already
  // gone.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return Fail(Invalid(original));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(Invalid(original));

    // Integer part; overflow is an error.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before multiplying, so that the product cannot wrap around and look small again.
      if (whole > (kMaxMagnitude - 1) / 10) return Fail(Invalid(original));
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kMaxMagnitude) return Fail(Invalid(original));
    }
    const bool hasWhole = i > 0;
    s.remove_prefix(i);

    // Fraction; digits beyond what fits are ignored.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        // Surplus digits must still be consumed, or they would be left standing where the unit is
        // expected. Scale stays put as well, to match the digits kept.
        if (overflow) continue;
        if (fraction > (kMaxMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (next > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      hasFraction = i > 0;
      s.remove_prefix(i);
    }
    // "1.s" and ".5s" are both numbers, but ".s" has no digit on either side.
    if (!hasWhole && !hasFraction) return Fail(Invalid(original));

    // The unit runs up to the next digit or point, so "1h30m" yields "h" first, while "1h 30m"
    // yields "h " with its blank and is refused as unknown.
    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    if (i == 0) return Fail(Error(fmt::format("time: missing unit in duration \"{}\"", original)));
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) {
      return Fail(Error(fmt::format("time: unknown unit \"{}\" in duration \"{}\"", unitName, original)));
    }

    // Dividing the limit tests the product without computing it.
    if (whole > kMaxMagnitude / unit->nanos) return Fail(Invalid(original));
    std::uint64_t value = whole * unit->nanos;
    if (fraction > 0) {
      // For "1.5s" the fraction is 5 and the scale 10, so 5 * (1e9 / 10) adds 500,000,000 ns. The
      // cast cuts off parts of a nanosecond: "0.5ns" becomes 0.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit->nanos) / scale));
      if (value > kMaxMagnitude) return Fail(Invalid(original));
    }
    total += value;
    if (total > kMaxMagnitude) return Fail(Invalid(original));
  }
  if (negative) {
    // Negating 2^63 as a signed number would overflow, so that total is mapped to INT64_MIN
    // directly.
    return std::chrono::nanoseconds{total == kMaxMagnitude ? INT64_MIN : -static_cast<std::int64_t>(total)};
  }
  if (total > kMaxMagnitude - 1) return Fail(Invalid(original));
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  // Adding 1 before negating keeps INT64_MIN in range; the 1 is put back once the value is
  // unsigned.
  const std::uint64_t u = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  auto trimmed = [](std::uint64_t whole, std::uint64_t frac, int digits) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      // Padding keeps the leading zeros of the fraction: 1,050,000 ns has the rest 50,000, printed
      // as "050000" and trimmed to "1.05ms".
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    return out;
  };
  if (u < 1'000) return sign + std::to_string(u) + "ns";
  if (u < 1'000'000) return sign + trimmed(u / 1'000, u % 1'000, 3) + "\u00b5s";
  if (u < 1'000'000'000) return sign + trimmed(u / 1'000'000, u % 1'000'000, 6) + "ms";
  const std::uint64_t secNanos = u % 60'000'000'000;
  std::string out = sign;
  const std::uint64_t minutes = u / 60'000'000'000;
  // Smaller units are written even when zero, so an hour is "1h0m0s"; 90 s gives "1m30s".
  if (minutes >= 60) out += std::to_string(minutes / 60) + "h";
  if (minutes > 0) out += std::to_string(minutes % 60) + "m";
  out += trimmed(secNanos / 1'000'000'000, secNanos % 1'000'000'000, 9) + "s";
  return out;
}

}  // namespace rw
