#pragma once
// Redirects a file descriptor (standard output or error) into a temporary file for a test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace rw::logging::testing {

class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd), saved_(::dup(fd)) {
    std::FILE* tmp = std::tmpfile();
    file_ = ::dup(::fileno(tmp));
    std::fclose(tmp);
    ::dup2(file_, fd_);
  }
  ~CaptureFd() { Restore(); }

  // Everything written so far; restores the descriptor.
  std::string Text() {
    Restore();
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
  }
  int fd_;
  int saved_;
  int file_ = -1;
};

}  // namespace rw::logging::testing
