#pragma once
// The platform's own HTTP request and answer types. Handlers see only these; the wire protocol
// stays inside the server.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace rw::http {

// Header fields in arrival (or insertion) order; names compare without regard to letter case, and
// a name may occur more than once (one "Allow" field per method).
class Headers {
 public:
  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const noexcept;
  bool Has(std::string_view name) const noexcept;
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every field of `name` by one with `value`.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& Fields() const noexcept { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A key for a request context entry. The owner type keeps keys of different components apart even
// when their names are equal.
struct ContextKey {
  std::type_index owner;
  std::string name;

  bool operator==(const ContextKey&) const = default;
};

struct Request {
  std::string method;  // as sent, case kept
  std::string target;  // the request target as sent
  std::string path;    // what routes match: the escaped path when it has one, else the decoded path
  std::string query;   // the part after "?", unused by routing
  Headers headers;
  std::string body;
  std::string remoteAddress;
  // The pattern of the route that matched, set by the router before the route's own chain runs.
  std::string routePattern;

  // Context entries that middleware hands down to the handler.
  void SetValue(ContextKey key, std::any value);
  // Null when there is no entry for `key`.
  const std::any* Value(const ContextKey& key) const noexcept;

 private:
  std::vector<std::pair<ContextKey, std::any>> values_;
};

// The rest of a body that is too large to hold whole (a scrape of thousands of families). The
// server asks for the next piece only after the last one went out, so a client that reads slowly
// or not at all holds one piece and no lock. Pieces are made on a handler thread, where they may
// take time and wait for locks, unless the source is Quick.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Appends the next piece to `out` (empty on entry; its capacity is kept from piece to piece).
  // False once the body is complete. An error ends the answer cut short: the client sees a broken
  // connection, never a complete answer that lacks a part.
  virtual Result<bool> Next(std::string& out) = 0;
  // True when a piece takes a few microseconds and no lock held longer than that: it is then made
  // on the I/O thread, which saves two thread hand-overs a piece.
  virtual bool Quick() const noexcept { return false; }
};

// An answer. The server adds Date and, to an answer held whole, Content-Length.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, `body` is only the first piece and the source gives the rest: the answer goes out
  // with chunked transfer coding (HTTP/1.0: up to the connection's close) and no Content-Length.
  // A HEAD request gets the header alone.
  std::unique_ptr<BodySource> source;
};

using Handler = std::function<void(Response&, Request&)>;
// Wraps a handler into one that runs around it.
using Middleware = std::function<Handler(Handler)>;

// The plain-text error answer: the text and a line feed, "text/plain; charset=utf-8", "nosniff".
void WriteError(Response& response, std::string_view text, int status);

}  // namespace rw::http
