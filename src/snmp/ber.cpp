/*
 * Encodes and decodes the BER elements of SNMP messages. Reader steps through a byte string one
 * tag-length-value element at a time, and the free functions turn an element's content into
 * numbers or OID text. Writer appends elements to an output string, either with a length known
 * beforehand or, for nested ones, between Begin and End. Malformed input comes back as an error.
 */
#include "snmp/ber.hpp"

#include <fmt/format.h>
#include <charconv>

namespace rw::snmp::ber {
namespace {

std::unexpected<Error> Malformed(std::string_view detail) {
  return Fail(Error(fmt::format("malformed BER: {}", detail)));
}

inline std::uint8_t Byte(std::string_view s, std::size_t i) noexcept { return static_cast<std::uint8_t>(s[i]); }

// The length octets of a header (short form below 128, else long form) written to `out`, which
// has room for 1 + sizeof(std::size_t) of them; returns how many.
std::size_t PutLength(char* out, std::size_t length) noexcept {
  if (length < 0x80) {
    out[0] = static_cast<char>(length);
    return 1;
  }
  // HeaderSize also counts the tag and the first length octet, so 2 is taken off. Length 300 needs
  // two bytes and is written as 82 01 2c.
  std::size_t bytes = HeaderSize(length) - 2;
  std::size_t n = 0;
  out[n++] = static_cast<char>(0x80 | bytes);
  while (bytes-- > 0) out[n++] = static_cast<char>((length >> (8 * bytes)) & 0xff);
  return n;
}

}  // namespace

// The position moves only once the whole element is known to fit, so a failed call leaves the
// reader where it was.
Result<Tlv> Reader::Next() {
  const std::size_t start = pos_;
  const std::size_t avail = data_.size() - pos_;
  if (avail < 2) return Malformed("truncated element header");
  const std::uint8_t tag = Byte(data_, pos_);
  // Multi-byte tags never occur at the positions SNMP reads with this reader.
  if ((tag & 0x1f) == 0x1f) return Malformed(fmt::format("unsupported multi-byte tag 0x{:02x}", tag));
  std::uint8_t first = Byte(data_, pos_ + 1);
  std::size_t p = pos_ + 2;
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    const std::size_t n = first & 0x7f;
    if (n == 0) return Malformed("indefinite length");
    // Four length bytes fit even a 32-bit size_t, so the shifts below cannot overflow.
    if (n > 4) return Malformed("length field too long");
    if (data_.size() - p < n) return Malformed("truncated length");
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | Byte(data_, p + i);
    p += n;
  }
  // Compared with the bytes left, because p + length could wrap around.
  if (length > data_.size() - p)
    return Malformed(fmt::format("length {} exceeds the {} bytes left", length, data_.size() - p));
  pos_ = p + length;
  return Tlv{tag, data_.substr(p, length), data_.substr(start, pos_ - start)};
}

// A wrong tag is noticed after Next has moved on, so the reader then stands past the refused
// element.
Result<Tlv> Reader::Expect(std::uint8_t tag, std::string_view what) {
  auto tlv = Next();
  if (!tlv) return Fail(WrapPrefix(tlv.error(), what));
  if (tlv->tag != tag) return Malformed(fmt::format("{}: tag 0x{:02x} where 0x{:02x} belongs", what, tlv->tag, tag));
  return tlv;
}

Result<std::int64_t> DecodeInteger(std::string_view content) {
  if (content.empty()) return Malformed("empty integer");
  if (content.size() > 8) return Malformed("integer longer than 64 bits");
  // A negative number starts as all ones, so that fewer than eight bytes still extend the sign: ff
  // 7f gives -129.
  std::uint64_t v = (Byte(content, 0) & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::size_t i = 0; i < content.size(); ++i) v = (v << 8) | Byte(content, i);
  return static_cast<std::int64_t>(v);
}

Result<std::uint64_t> DecodeUnsigned(std::string_view content, unsigned bits) {
  if (content.empty()) return Malformed("empty integer");
  const std::size_t maxBytes = bits / 8;
  if (content.size() > maxBytes) {
    // One extra leading byte is accepted if it is zero, since BER needs it to keep a value with
    // its top bit set positive: with 32 bits, 00 ff ff ff ff gives 4294967295.
    if (content.size() > maxBytes + 1 || Byte(content, 0) != 0) {
      return Malformed(fmt::format("unsigned integer longer than {} bits", bits));
    }
    content.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < content.size(); ++i) v = (v << 8) | Byte(content, i);
  return v;
}

Status AppendOidText(std::string_view content, std::string& out) {
  if (content.empty()) return Malformed("empty OID");
  // Text is built in a stack buffer and appended in chunks: one string growth per OID, not per arc.
  char text[512];
  std::size_t len = 0;
  std::size_t arcs = 0;
  std::size_t i = 0;
  while (i < content.size()) {
    if (Byte(content, i) == 0x80) return Malformed("OID sub-identifier with a leading zero byte");
    std::uint64_t v = 0;
    for (;;) {
      if (i >= content.size()) return Malformed("truncated OID sub-identifier");
      const std::uint8_t b = Byte(content, i++);
      // Tested before the shift by 7, which would otherwise drop bits off the top.
      if (v > (~std::uint64_t{0} >> 7)) return Malformed("OID sub-identifier above 64 bits");
      v = (v << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    // The 48 spare bytes cover the most one round adds: a dot and digit for the first arc, then a
    // dot and up to 20 digits.
    if (len > sizeof text - 48) {
      out.append(text, len);
      len = 0;
    }
    if (arcs == 0) {
      // The first sub-identifier packs the first two arcs.
      const std::uint64_t top = v < 40 ? 0 : (v < 80 ? 1 : 2);
      // Only under top arc 2 may the second arc exceed 39: sub-identifier 43 gives .1.3 and 120
      // gives .2.40.
      text[len++] = '.';
      text[len++] = static_cast<char>('0' + top);
      v -= top * 40;
      ++arcs;
    }
    if (++arcs > kMaxOidArcs) return Malformed("OID with more than 128 arcs");
    text[len++] = '.';
    len = static_cast<std::size_t>(std::to_chars(text + len, text + sizeof text, v).ptr - text);
  }
  out.append(text, len);
  return {};
}

std::size_t HeaderSize(std::size_t length) noexcept {
  if (length < 0x80) return 2;
  std::size_t n = 0;
  for (std::size_t l = length; l != 0; l >>= 8) ++n;
  return 2 + n;
}

void Writer::Header(std::uint8_t tag, std::size_t length) {
  char header[2 + sizeof(std::size_t)];
  header[0] = static_cast<char>(tag);
  out_.append(header, 1 + PutLength(header + 1, length));
}

void Writer::Integer(std::int64_t value, std::uint8_t tag) {
  // Minimal two's-complement: drop leading bytes that only repeat the sign.
  std::size_t n = 8;
  while (n > 1) {
    const auto top = static_cast<std::uint8_t>(value >> (8 * (n - 1)));
    const auto next = static_cast<std::uint8_t>(value >> (8 * (n - 2)));
    // A byte may go only if the next one carries the same sign: 127 takes one byte, 128 stays 00
    // 80, and -128 becomes 80.
    if ((top == 0x00 && !(next & 0x80)) || (top == 0xff && (next & 0x80))) {
      --n;
    } else {
      break;
    }
  }
  char element[10];
  element[0] = static_cast<char>(tag);
  element[1] = static_cast<char>(n);
  for (std::size_t i = 0; i < n; ++i) {
    element[2 + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * (n - 1 - i))) & 0xff);
  }
  out_.append(element, n + 2);
}

void Writer::OctetString(std::string_view value, std::uint8_t tag) {
  Header(tag, value.size());
  out_.append(value);
}

void Writer::Null() { Header(kNull, 0); }

Status Writer::Oid(std::string_view dotted) {
  std::string_view text = dotted;
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  std::uint32_t arcs[kMaxOidArcs];
  std::size_t count = 0;
  std::uint64_t v = 0;
  bool digits = false;
  auto invalid = [&] { return Fail(Error(fmt::format("invalid OID '{}'", dotted))); };
  // Runs one step past the end, so that the last arc is stored by the same branch as one ended by
  // a dot.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!digits) return invalid();  // empty arc, trailing dot or nothing at all
      if (count == kMaxOidArcs) return Fail(Error(fmt::format("invalid OID '{}': more than 128 arcs", dotted)));
      arcs[count++] = static_cast<std::uint32_t>(v);
      v = 0;
      digits = false;
      continue;
    }
    const char c = text[i];
    if (c < '0' || c > '9') return invalid();
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v cannot overflow and the arc fits its 32-bit slot.
    if (v > 0xffffffffu) return invalid();
    digits = true;
  }
  if (count == 0) return Fail(Error(fmt::format("invalid OID '{}'", dotted)));
  if (arcs[0] > 2 || (count > 1 && arcs[0] < 2 && arcs[1] > 39)) {
    return Fail(Error(fmt::format("invalid OID '{}': first arcs out of range", dotted)));
  }
  // A lone first arc is sent as "X.0", which is what agents expect for a walk of ".1".
  const std::uint64_t head = std::uint64_t{arcs[0]} * 40 + (count > 1 ? arcs[1] : 0);
  char body[kMaxOidArcs * 5 + 10];
  std::size_t len = 0;
  auto put = [&](std::uint64_t arc) {
    // Groups of 7 bits come out lowest first and are written in reverse, with the top bit set on
    // all but the last: 311 becomes 82 37.
    char tmp[10];
    std::size_t n = 0;
    do {
      tmp[n++] = static_cast<char>(arc & 0x7f);
      arc >>= 7;
    } while (arc != 0);
    while (n-- > 0) body[len++] = static_cast<char>(tmp[n] | (n > 0 ? 0x80 : 0));
  };
  put(head);
  for (std::size_t i = 2; i < count; ++i) put(arcs[i]);
  Header(kObjectIdentifier, len);
  out_.append(body, len);
  return {};
}

std::size_t Writer::Begin(std::uint8_t tag) {
  out_.push_back(static_cast<char>(tag));
  return out_.size();
}

// The mark is the offset just after the tag. Inserting the length shifts the content right, so
// nested elements must be closed innermost first; an outer mark lies before the insertion and
// stays valid.
void Writer::End(std::size_t mark) {
  char length[1 + sizeof(std::size_t)];
  out_.insert(mark, length, PutLength(length, out_.size() - mark));
}

}  // namespace rw::snmp::ber
