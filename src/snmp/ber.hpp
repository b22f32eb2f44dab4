#pragma once
// The subset of BER that SNMP uses, read strictly: every length is checked against the bytes that
// are really there before anything is sized from it, only definite lengths and single-byte tags
// are accepted, and the reader hands out views into the datagram instead of copies. Structures are
// read by fixed code paths (message, PDU, binding list, binding), never by generic recursion, so a
// hostile datagram cannot nest its way into deep stacks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw::snmp::ber {

// Universal and SNMP application tags used by the codec.
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;

// The longest OID SNMP allows (RFC 2578, 3.5).
inline constexpr std::size_t kMaxOidArcs = 128;

// One element: its tag, its content and the whole encoding (header included).
struct Tlv {
  std::uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;
};

// Reads consecutive elements from a byte range.
class Reader {
 public:
  explicit Reader(std::string_view data) noexcept : data_(data) {}
  bool Empty() const noexcept { return pos_ >= data_.size(); }
  // Offset of the next element inside the range given to the constructor.
  std::size_t Offset() const noexcept { return pos_; }

  Result<Tlv> Next();
  // The next element, which must carry `tag`.
  Result<Tlv> Expect(std::uint8_t tag, std::string_view what);

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Two's-complement integer of at most 8 content bytes.
Result<std::int64_t> DecodeInteger(std::string_view content);
// Unsigned integer of at most `bits` bits; one leading zero byte beyond that is allowed (the sign
// byte BER needs when the top bit is set).
Result<std::uint64_t> DecodeUnsigned(std::string_view content, unsigned bits);
// Appends the OID in dotted form with a leading dot.
Status AppendOidText(std::string_view content, std::string& out);

// Appends elements to a byte string. Constructed elements are opened with Begin and closed with
// End, which inserts the length once the content is known.
class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}

  void Header(std::uint8_t tag, std::size_t length);
  void Integer(std::int64_t value, std::uint8_t tag = kInteger);
  void OctetString(std::string_view value, std::uint8_t tag = kOctetString);
  void Null();
  // Encodes a dotted OID ("1.3.6.1", leading dot optional).
  Status Oid(std::string_view dotted);
  void Raw(std::string_view bytes) { out_.append(bytes); }

  std::size_t Begin(std::uint8_t tag);
  void End(std::size_t mark);

 private:
  std::string& out_;
};

// Length of a header for content of `length` bytes.
std::size_t HeaderSize(std::size_t length) noexcept;

}  // namespace rw::snmp::ber
