/*
 * Keeps secret bytes in a buffer with one owner and overwrites them before it is freed.
 */
#include "core/secret.hpp"

#include <cstring>
#include <utility>

namespace rw {

void WipeSecret(void* p, std::size_t n) noexcept {
  if (n != 0) explicit_bzero(p, n);
}

Secret::Secret(std::string_view bytes) : size_(bytes.size()) {
  if (size_ == 0) return;
  bytes_ = std::make_unique_for_overwrite<char[]>(size_);
  std::memcpy(bytes_.get(), bytes.data(), size_);
}

// The delegated constructor has copied the bytes by the time the source is overwritten.
Secret::Secret(std::string&& bytes) : Secret(std::string_view(bytes)) { WipeSecret(bytes.data(), bytes.size()); }

Secret& Secret::operator=(const Secret& other) {
  // The copy is complete before the move assignment wipes the old bytes, so a failed allocation
  // leaves this secret unchanged.
  if (this != &other) *this = Secret(other);
  return *this;
}

// The buffer changes hands; nothing is copied, so nothing is left behind in `other`.
Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // Needed before the buffer is replaced: unique_ptr would free the old one without overwriting
    // it.
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void Secret::Wipe() noexcept {
  if (bytes_) WipeSecret(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace rw
