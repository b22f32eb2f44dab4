/*
 * Builds errors as shared, read-only nodes that form a tree. A leaf holds its text and perhaps a
 * sentinel's address; Wrap and Join put a new node with its own text above the causes, which stay
 * unchanged. Copying an Error shares its node.
 */
#include "core/error.hpp"

namespace rw {

struct Error::Node {
  std::string text;
  // Set only when the error is made straight from a sentinel, which must outlive it, since just
  // the address is kept.
  const Sentinel* sentinel = nullptr;
  std::vector<Error> causes;
};

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, {}})) {}

Error::Error(const Sentinel& sentinel)
    : node_(std::make_shared<const Node>(Node{std::string(sentinel.Text()), &sentinel, {}})) {}

const std::string& Error::Text() const noexcept { return node_->text; }
const std::vector<Error>& Error::Causes() const noexcept { return node_->causes; }
const Sentinel* Error::SentinelOf() const noexcept { return node_->sentinel; }

Error Wrap(Error cause, std::string text) {
  std::vector<Error> causes;
  causes.push_back(std::move(cause));
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), nullptr, std::move(causes)}));
}

Error WrapPrefix(Error cause, std::string_view detail) {
  // Copied out first, because `cause` is moved into the new node below.
  std::string text = cause.Text();
  text.append(": ").append(detail);
  return Wrap(std::move(cause), std::move(text));
}

Error Join(std::vector<Error> errors) {
  std::string text;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(errors[i].Text());
  }
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), nullptr, std::move(errors)}));
}

namespace errors {
bool Is(const Error& err, const Sentinel& sentinel) noexcept {
  if (err.SentinelOf() == &sentinel) return true;
  // Depth first, through wrappers and every branch of a join.
  for (const Error& cause : err.Causes()) {
    if (Is(cause, sentinel)) return true;
  }
  return false;
}
}  // namespace errors

}  // namespace rw
