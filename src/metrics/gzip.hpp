#pragma once
// gzip of the scrape's text, whole or a piece at a time. Fastest level: scrapes come every few
// seconds with a large body, and the smaller gains of higher levels cost several times the time.
#include <zlib.h>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace rw::metrics {

// One gzip member written as its input comes.
class GzipWriter {
 public:
  GzipWriter() = default;
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Status Init();
  // Compresses `in` and appends what the compressor gives out; `last` ends the member.
  Status Write(std::string_view in, bool last, std::string& out);

 private:
  z_stream z_{};
  bool open_ = false;
};

// The whole text as one gzip member.
Result<std::string> Gzip(std::string_view text);

}  // namespace rw::metrics
