#pragma once
// Bytes that must not leak: an SNMPv3 pass phrase from the configuration, or a key made from one.
// They live in a buffer of their own that is wiped when the secret goes or is overwritten, also
// after a move. There is no stream or fmt output and no comparison; the bytes come out only
// through Reveal(), so every place that uses them is found by that one name.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace rw {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view bytes);
  explicit Secret(const char* bytes) : Secret(std::string_view(bytes)) {}
  // Takes the bytes and wipes `bytes`, so no copy stays behind in the text it was built in.
  explicit Secret(std::string&& bytes);
  // A copy is a second buffer, wiped on its own: one configured pass phrase serves every device.
  Secret(const Secret& other) : Secret(other.Reveal()) {}
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { Wipe(); }

  std::string_view Reveal() const noexcept { return {bytes_.get(), size_}; }
  std::size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }

 private:
  void Wipe() noexcept;
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Overwrites memory that held secret bytes; the compiler may not drop it as a dead store.
void WipeSecret(void* p, std::size_t n) noexcept;

}  // namespace rw
