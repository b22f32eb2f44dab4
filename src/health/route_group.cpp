/*
 * Collects routes and middleware through chained calls and checks the result before it is used.
 * The With calls only fill the group's public members; nothing reaches a router until
 * Router::RegisterGroup has run Validate and walked the maps.
 */
#include "health/route_group.hpp"

#include <fmt/format.h>

namespace rw::health {

std::shared_ptr<RouteGroup> NewRouteGroup() { return std::make_shared<RouteGroup>(); }

RouteGroup& RouteGroup::WithMiddleware(std::vector<http::Middleware> added) {
  for (auto& mw : added) middleware.push_back(std::move(mw));
  return *this;
}

RouteGroup& RouteGroup::WithHandlerFunc(std::string_view pattern, std::string_view method, std::string_view name,
                                        http::Handler handlerFunc, std::vector<http::Middleware> routeMiddleware) {
  // Returning before the maps are touched leaves no empty entry behind, so a group given only
  // empty functions fails Validate with "no routes supplied".
  if (!handlerFunc) return *this;
  handlerRoutes[std::string(pattern)][std::string(method)] =
      handlerRoute{std::string(name), nullptr, std::move(handlerFunc), std::move(routeMiddleware)};
  return *this;
}

Status Validate(const RouteGroup* group) {
  if (group == nullptr) return Fail(WrapPrefix(ErrRouteGroupValidation, "nil object"));
  if (group->handlerRoutes.empty()) return Fail(WrapPrefix(ErrRouteGroupValidation, "no routes supplied"));
  for (const auto& [pattern, methods] : group->handlerRoutes) {
    for (const auto& [method, route] : methods) {
      // WithHandlerFunc cannot store such a route, but handlerRoutes is public and may be filled
      // directly.
      if (!route.handler && !route.handlerFunc) {
        return Fail(WrapPrefix(ErrRouteGroupValidation,
                               fmt::format("no handler or handlerFunc for route[{} - {}]", pattern, method)));
      }
    }
  }
  return {};
}

}  // namespace rw::health
