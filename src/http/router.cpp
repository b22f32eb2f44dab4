/*
 * Routes a request by exact path and then by method, with middleware wrapped around handlers ahead
 * of time rather than per request. Groups and copies of a router share one table, so a route
 * registered through any of them is served by all. A request enters through the table's `top`
 * chain, whose innermost handler is Route; the handler found there already carries the middleware
 * of its group.
 */
#include "http/router.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace rw::http {
namespace {

using MethodHandlers = std::array<Handler, kKnownMethods.size()>;

int MethodIndex(std::string_view method) noexcept {
  for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
    if (kKnownMethods[i] == method) return static_cast<int>(i);
  }
  return -1;
}

// Null `allowed` means the method itself is unknown, and the 405 then carries no Allow field.
// Otherwise each registered method gets its own field, hence Add and not Set.
void MethodNotAllowed(Response& response, const MethodHandlers* allowed) {
  response.status = 405;
  if (allowed == nullptr) return;
  for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
    if ((*allowed)[i]) response.headers.Add("Allow", kKnownMethods[i]);
  }
}

}  // namespace

bool IsKnownMethod(std::string_view method) noexcept { return MethodIndex(method) >= 0; }

struct Router::Table {
  std::map<std::string, MethodHandlers, std::less<>> routes;
  std::vector<Middleware> topMiddleware;
  Handler top;  // the top middleware around `Route`

  void Route(Response& response, Request& request) const {
    const int method = MethodIndex(request.method);
    // Decided before the path look-up: an unknown method gets 405 even on a path that has no
    // route.
    if (method < 0) return MethodNotAllowed(response, nullptr);
    std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
    auto it = routes.find(path);
    if (it == routes.end()) return WriteError(response, "404 page not found", 404);
    const Handler& handler = it->second[static_cast<std::size_t>(method)];
    if (!handler) return MethodNotAllowed(response, &it->second);
    request.routePattern = it->first;
    handler(response, request);
  }

  void Rebuild() {
    // The raw `this` holds because the table stays where make_shared put it; a shared_ptr here
    // would make the table keep itself alive.
    Handler h = [this](Response& response, Request& request) { Route(response, request); };
    // Wrapped from last to first, so the middleware added first runs first: A then B gives
    // A(B(Route)).
    for (auto mw = topMiddleware.rbegin(); mw != topMiddleware.rend(); ++mw) h = (*mw)(std::move(h));
    top = std::move(h);
  }
};

Router::Router() : table_(std::make_shared<Table>()) { table_->Rebuild(); }

Router::Router(std::shared_ptr<Table> table, std::vector<Middleware> middleware)
    : table_(std::move(table)), middleware_(std::move(middleware)), inline_(true) {}

void Router::Use(Middleware middleware) {
  if (!middleware) return;
  if (inline_) {
    middleware_.push_back(std::move(middleware));
    return;
  }
  table_->topMiddleware.push_back(std::move(middleware));
  table_->Rebuild();
}

// Applies the group's middleware as it stands at registration; a later Use on the group leaves
// this route as it is. For the top router the list is empty.
Handler Router::Wrap(Handler endpoint) const {
  for (auto mw = middleware_.rbegin(); mw != middleware_.rend(); ++mw) endpoint = (*mw)(std::move(endpoint));
  return endpoint;
}

Status Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  const int index = MethodIndex(method);
  if (index < 0) return Fail(Error(fmt::format("http method {} is not supported", method)));
  if (pattern.empty() || pattern.front() != '/') {
    return Fail(Error(fmt::format("routing pattern must begin with '/' in '{}'", pattern)));
  }
  if (!handler) return Fail(Error(fmt::format("no handler for route {} {}", method, pattern)));
  // Finds the pattern's entry or creates one with no handlers; registering the same method and
  // pattern again replaces the earlier handler.
  auto it = table_->routes.try_emplace(std::string(pattern)).first;
  it->second[static_cast<std::size_t>(index)] = Wrap(std::move(handler));
  return {};
}

Status Router::HandleAll(std::string_view pattern, Handler handler) {
  for (std::string_view method : kKnownMethods) {
    if (auto st = Handle(method, pattern, handler); !st) return st;
  }
  return {};
}

// Extends a copy of the chain, so this router's own middleware stays unchanged.
Router Router::With(Middleware middleware) const {
  std::vector<Middleware> chain = middleware_;
  if (middleware) chain.push_back(std::move(middleware));
  return Router(table_, std::move(chain));
}

void Router::Group(const std::function<void(Router&)>& fill) const {
  Router group(table_, middleware_);
  fill(group);
}

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> routes;
  for (const auto& [pattern, handlers] : table_->routes) {
    RouteInfo info{pattern, {}};
    for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
      if (handlers[i]) info.methods.emplace_back(kKnownMethods[i]);
    }
    routes.push_back(std::move(info));
  }
  return routes;
}

void Router::Serve(Response& response, Request& request) const { table_->top(response, request); }

// Captures the table, not the router, and reads `top` on each call, so middleware added later
// still takes effect.
Handler Router::AsHandler() const {
  return [table = table_](Response& response, Request& request) { table->top(response, request); };
}

}  // namespace rw::http
