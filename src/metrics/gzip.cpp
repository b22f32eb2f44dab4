/*
 * Compresses text into a single gzip member through zlib's streaming deflate. Init has to succeed
 * before the first Write, and the Write with `last` set ends the member. State carries over
 * between calls, so a Write may append nothing while zlib holds its input back.
 */
#include "metrics/gzip.hpp"

#include <algorithm>

namespace rw::metrics {

GzipWriter::~GzipWriter() {
  if (open_) deflateEnd(&z_);
}

Status GzipWriter::Init() {
  // 15 is the largest window, 32 KiB; adding 16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(Error("gzip: cannot initialise the compressor"));
  }
  open_ = true;
  return {};
}

Status GzipWriter::Write(std::string_view in, bool last, std::string& out) {
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  const int flush = last ? Z_FINISH : Z_NO_FLUSH;
  for (;;) {
    // Room for what this input may give; the compressor says when it needs more.
    const std::size_t at = out.size();
    const std::size_t room = std::max<std::size_t>(deflateBound(&z_, static_cast<uLong>(z_.avail_in)), 256);
    out.resize(at + room);
    z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z_.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z_, flush);
    out.resize(at + room - z_.avail_out);
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(Error("gzip: compression failed"));
    // Room left over means nothing is pending. The last piece leaves only through Z_STREAM_END.
    if (!last && z_.avail_in == 0 && z_.avail_out != 0) return {};
  }
}

Result<std::string> Gzip(std::string_view text) {
  GzipWriter writer;
  if (Status st = writer.Init(); !st) return Fail(st.error());
  std::string out;
  if (Status st = writer.Write(text, true, out); !st) return Fail(st.error());
  return out;
}

}  // namespace rw::metrics
