#pragma once
// Errors as values: an Error carries its text and the errors it wraps, so a sentinel stays
// recognisable (errors::Is) after any number of wrappings and joins.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rw {

class Sentinel;

class Error {
 public:
  // An error whose text is exactly `text` and that wraps nothing.
  explicit Error(std::string text);
  Error(const Sentinel& sentinel);  // NOLINT(google-explicit-constructor): sentinels are errors

  const std::string& Text() const noexcept;
  // The errors this one wraps (empty for a leaf; several for a join).
  const std::vector<Error>& Causes() const noexcept;
  const Sentinel* SentinelOf() const noexcept;

 private:
  struct Node;
  Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
  friend Error Wrap(Error cause, std::string text);
  friend Error Join(std::vector<Error> errors);
};

// A fixed error recognised by identity. Declare as `inline constexpr Sentinel ErrX{"text"};`.
class Sentinel {
 public:
  constexpr explicit Sentinel(std::string_view text) noexcept : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  constexpr std::string_view Text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// An error with the full text `text` that keeps `cause` recognisable; the caller formats the
// cause's text into `text` where the message wants it ("%w").
Error Wrap(Error cause, std::string text);
// The common "%w: detail" form: the cause's text, a colon, a blank and the detail.
Error WrapPrefix(Error cause, std::string_view detail);
// One error whose text holds the texts of `errors`, one per line; every one stays recognisable.
Error Join(std::vector<Error> errors);

namespace errors {
// True when `err` is `sentinel` or wraps it anywhere in its chain.
bool Is(const Error& err, const Sentinel& sentinel) noexcept;
}  // namespace errors

}  // namespace rw
