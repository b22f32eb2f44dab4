/*
 * Judges whether a message body's framing can be read, taking all field values as one
 * comma-separated list of codings in which "chunked" must appear exactly once and last, and
 * reporting any other coding before it as not implemented.
 */
#include "http/detail/transfer_coding.hpp"

#include "core/ascii.hpp"

namespace rw::http {
namespace {

std::string_view TrimWhitespace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

TransferCodingVerdict CheckTransferCoding(unsigned version, const std::vector<std::string_view>& values) {
  if (values.empty()) return TransferCodingVerdict::Readable;
  // An HTTP/1.0 sender cannot have meant chunked framing: the framing is faulty.
  if (version < 11) return TransferCodingVerdict::Malformed;
  int chunked = 0;
  bool other = false;
  bool chunkedLast = false;
  for (std::string_view value : values) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view coding = TrimWhitespace(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (coding.empty()) continue;
      // Overwritten by each non-empty coding, across values too, so the last one decides: "gzip,
      // chunked" ends true, "chunked, gzip" false. A list of nothing but commas never sets it and
      // is malformed.
      chunkedLast = EqualFoldAscii(coding, "chunked");
      if (chunkedLast) {
        ++chunked;
      } else {
        other = true;
      }
    }
  }
  if (!chunkedLast || chunked > 1) return TransferCodingVerdict::Malformed;
  return other ? TransferCodingVerdict::NotImplemented : TransferCodingVerdict::Readable;
}

}  // namespace rw::http
