/*
 * Strict decimal parsing on top of from_chars: the whole text must be a number, and failures are
 * split into bad syntax and out of range, with the text quoted in the message.
 */
#include "service/decimal.hpp"

#include <fmt/format.h>

#include <charconv>

namespace rw::service {

Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* last = digits.data() + digits.size();
  auto [end, ec] = std::from_chars(digits.data(), last, value);
  // from_chars takes a "-" itself but never a "+": "+-5" must still be refused.
  bool digitsOnly = !digits.empty() && (digits.front() != '-' || digits.size() == text.size());
  // On overflow from_chars still moves end past all the digits, so a long number followed by a
  // letter counts as bad syntax, not as out of range.
  if (ec == std::errc::result_out_of_range && digitsOnly && end == last) {
    return Fail(Wrap(Error(ErrRange), fmt::format("parsing \"{}\": {}", text, ErrRange.Text())));
  }
  if (ec != std::errc() || end != last || !digitsOnly) {
    return Fail(Wrap(Error(ErrSyntax), fmt::format("parsing \"{}\": {}", text, ErrSyntax.Text())));
  }
  return value;
}

Result<std::uint64_t> ParseUint(std::string_view text, int bits) {
  std::uint64_t value = 0;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(text.data(), last, value);
  bool digitsOnly = !text.empty() && text.front() != '-' && end == last;
  // Narrower widths are checked by shifting: 300 with 8 bits leaves 1, so it is out of range. The
  // test for bits below 64 comes first because shifting a 64-bit value by 64 is undefined.
  if (ec == std::errc() && digitsOnly && bits < 64 && value >> bits != 0) ec = std::errc::result_out_of_range;
  if (ec == std::errc::result_out_of_range && digitsOnly) {
    return Fail(Wrap(Error(ErrRange), fmt::format("parsing \"{}\": {}", text, ErrRange.Text())));
  }
  if (ec != std::errc() || !digitsOnly) {
    return Fail(Wrap(Error(ErrSyntax), fmt::format("parsing \"{}\": {}", text, ErrSyntax.Text())));
  }
  return value;
}

}  // namespace rw::service
