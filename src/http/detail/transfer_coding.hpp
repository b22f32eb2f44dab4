#pragma once
#ifndef RW_INSIDE_HTTP  // defined for rw_http and its tests alone (cmake/modules.cmake)
#error "http/detail/ is private to src/http: include the module's public headers instead"
#endif
// Whether a request's Transfer-Encoding lets its body be read as the parser will read it. A body
// framed in a way the server does not read as the sender meant is how a request is smuggled: its
// bytes would be taken for the next request on the connection.
#include <string_view>
#include <vector>

namespace rw::http {

enum class TransferCodingVerdict {
  Readable,        // no Transfer-Encoding, or exactly "chunked"
  Malformed,       // 400: chunked is not the final coding (or not there), is repeated, or HTTP/1.0
  NotImplemented,  // 501: chunked last, but another coding before it that this server cannot undo
};

// `values` are the request's Transfer-Encoding field values, in order; `version` is 10 or 11.
// Following RFC 9112 6.1 and 6.3: codings are compared without regard to case, empty list
// elements are skipped.
TransferCodingVerdict CheckTransferCoding(unsigned version, const std::vector<std::string_view>& values);

}  // namespace rw::http
