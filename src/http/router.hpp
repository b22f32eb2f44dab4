#pragma once
// The request router: exact path patterns with a handler per method, middleware chains, inline
// sub-groups that share the routes, and the router's own 404 and 405 answers.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/message.hpp"

namespace rw::http {

// The methods the router knows, compared exactly as sent ("get" is not among them).
inline constexpr std::array<std::string_view, 9> kKnownMethods = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
                                                                  "PATCH",   "POST",   "PUT", "TRACE"};
bool IsKnownMethod(std::string_view method) noexcept;

struct RouteInfo {
  std::string pattern;
  std::vector<std::string> methods;  // in the order of kKnownMethods
};

class Router {
 public:
  Router();

  // On the top router: middleware that runs for every request, before routing. On an inline group:
  // middleware for the routes registered through that group from now on.
  void Use(Middleware middleware);
  // Registers `handler` for exactly `method` and `pattern` (which must begin with "/").
  Status Handle(std::string_view method, std::string_view pattern, Handler handler);
  // Registers `handler` for every known method of `pattern`.
  Status HandleAll(std::string_view pattern, Handler handler);
  // An inline group: it shares this router's routes and adds `middleware` to the routes
  // registered through it.
  Router With(Middleware middleware) const;
  // An inline group without extra middleware, handed to `fill`.
  void Group(const std::function<void(Router&)>& fill) const;

  std::vector<RouteInfo> Routes() const;
  void Serve(Response& response, Request& request) const;
  // A handler that serves through this router's routes (valid as long as any copy of the router).
  Handler AsHandler() const;

 private:
  struct Table;
  Router(std::shared_ptr<Table> table, std::vector<Middleware> middleware);
  Handler Wrap(Handler endpoint) const;

  std::shared_ptr<Table> table_;
  std::vector<Middleware> middleware_;  // of this inline group
  bool inline_ = false;
};

}  // namespace rw::http
