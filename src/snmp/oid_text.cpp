/*
 * Handles dotted OIDs purely as text, so no arc is converted to an integer and none can overflow.
 * NormalizeRoot hands other roots to WithLeadingDot, which gives them the form InSubtree's prefix
 * test relies on. CompareOids also accepts names without that dot.
 */
#include "snmp/oid_text.hpp"

#include <algorithm>

namespace rw::snmp {

std::string NormalizeRoot(std::string_view root) {
  if (root.empty() || root == ".") return ".1.3.6.1.2.1";
  return WithLeadingDot(root);
}

std::string WithLeadingDot(std::string_view oid) {
  if (!oid.empty() && oid.front() == '.') return std::string(oid);
  std::string out;
  out.reserve(oid.size() + 1);
  out.push_back('.');
  out.append(oid);
  return out;
}

bool InSubtree(std::string_view name, std::string_view root) noexcept {
  // The dot test keeps .1.30 out of .1.3; the size test excludes the root itself and keeps the
  // index in range.
  return name.size() > root.size() + 1 && name.starts_with(root) && name[root.size()] == '.';
}

int CompareOids(std::string_view a, std::string_view b) noexcept {
  // The arcs of a common text prefix up to its last dot are equal: the comparison starts after
  // them (successive names of a walk share all but their last few arcs).
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin()).first -
      a.begin());
  // Stepping back to the dot rereads a half-shared arc whole: .1.12 and .1.13 share .1.1 but
  // resume at 12 and 13.
  const std::size_t dot = a.substr(0, common).rfind('.');
  std::size_t i = dot == std::string_view::npos ? 0 : dot;
  std::size_t j = i;
  auto arc = [](std::string_view s, std::size_t& p, std::string_view& digits) {
    while (p < s.size() && s[p] == '.') ++p;
    const std::size_t start = p;
    while (p < s.size() && s[p] != '.') ++p;
    digits = s.substr(start, p - start);
    return !digits.empty();
  };
  for (;;) {
    std::string_view da;
    std::string_view db;
    const bool ha = arc(a, i, da);
    const bool hb = arc(b, j, db);
    if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
    while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
    while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
    // With leading zeros gone, more digits mean a larger number: 10 sorts after 9.
    if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
    if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
  }
}

}  // namespace rw::snmp
