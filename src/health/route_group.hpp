#pragma once
// Route groups: routes described first and registered in one step, after validation.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace rw::health {

inline constexpr Sentinel ErrRouteGroupValidation{"route group validation error"};

struct handlerRoute {
  std::string name;  // empty: the name key serves as the name
  http::Handler handler;
  http::Handler handlerFunc;  // used when `handler` is empty
  std::vector<http::Middleware> middleware;
};

class RouteGroup {
 public:
  // Appends to the group's middleware, in the order given.
  RouteGroup& WithMiddleware(std::vector<http::Middleware> middleware);
  // Stores a route under pattern and method, replacing an earlier one; an empty function is
  // ignored.
  RouteGroup& WithHandlerFunc(std::string_view pattern, std::string_view method, std::string_view name,
                              http::Handler handlerFunc, std::vector<http::Middleware> middleware = {});

  // Pattern to method to route.
  std::map<std::string, std::map<std::string, handlerRoute>> handlerRoutes;
  std::vector<http::Middleware> middleware;
};

std::shared_ptr<RouteGroup> NewRouteGroup();

// An absent group, a group without routes, or a route without an endpoint is an error that wraps
// ErrRouteGroupValidation.
Status Validate(const RouteGroup* group);

}  // namespace rw::health
