/*
 * Builds the three health endpoints and registers route groups so that a request carries its
 * route's name and, for the built-in endpoints, the readiness conditions. NewRouterWithConfig
 * describes GET routes in a group, and RegisterGroup validates it, attaches the middleware and
 * records the names. The middleware shares ownership of the name map and the conditions with the
 * router, so both stay valid when the router is moved to the caller.
 */
#include "health/router.hpp"

#include <fmt/format.h>

#include "health/detail/handler.hpp"

namespace rw::health {

std::string preparePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return fmt::format("/{}", path);
}

std::string getNameKey(std::string_view pattern, std::string_view method) {
  return fmt::format("{}-{}", pattern, method);
}

Router::Router()
    : routeNames_(std::make_shared<std::map<std::string, std::string>>()),
      conditions_(std::make_shared<ReadinessConditions>()) {}

http::Middleware Router::nameMiddleware() const {
  // Captures the map rather than its contents, because RegisterGroup installs this middleware
  // before it fills in the names.
  return [names = routeNames_](http::Handler next) -> http::Handler {
    return [names, next = std::move(next)](http::Response& response, http::Request& request) {
      static const http::ContextKey key = ContextKeyOf("routeName");
      if (!request.routePattern.empty()) {
        std::string nameKey = getNameKey(request.routePattern, request.method);
        const auto it = names->find(nameKey);
        // A request for "/infoz" with GET finds "infoz" under "/infoz-GET"; without an entry the
        // key itself becomes the name.
        request.SetValue(key, it != names->end() ? it->second : std::move(nameKey));
      }
      next(response, request);
    };
  };
}

http::Middleware Router::ReadinessMiddleware() const {
  // Requests get a read-only view of the router's own set, so conditions added later through
  // readinessConditions() still show.
  return [conditions = std::shared_ptr<const ReadinessConditions>(conditions_)](http::Handler next) -> http::Handler {
    return [conditions, next = std::move(next)](http::Response& response, http::Request& request) {
      static const http::ContextKey key = ContextKeyOf("readinessConditions");
      request.SetValue(key, conditions);
      next(response, request);
    };
  };
}

Status Router::RegisterGroup(const RouteGroup* group) {
  // Must come first: the code below dereferences the group unchecked.
  if (auto valid = Validate(group); !valid) return valid;
  Status registered;
  Group([&](http::Router& sub) {
    sub.Use(nameMiddleware());
    for (const auto& mw : group->middleware) sub.Use(mw);
    for (const auto& [pattern, methods] : group->handlerRoutes) {
      for (const auto& [method, route] : methods) {
        // Starts afresh from the group's router, so one route's middleware does not carry over to
        // the next.
        http::Router target = sub;
        for (const auto& mw : route.middleware) target = target.With(mw);
        // A method the router does not know, or a pattern without its leading "/", cannot be
        // served: the group is reported, not silently shortened.
        if (auto st = target.Handle(method, pattern, route.handler ? route.handler : route.handlerFunc); !st) {
          // Only the first error is kept; the remaining routes are still registered, so an error
          // does not mean that none were.
          if (registered) registered = st;
          continue;
        }
        // Must be built as in nameMiddleware, or the lookup misses.
        const std::string nameKey = getNameKey(pattern, method);
        (*routeNames_)[nameKey] = route.name.empty() ? nameKey : route.name;
      }
    }
  });
  return registered;
}

std::pair<Router, Status> NewRouter(std::string_view serviceName) {
  return NewRouterWithConfig(serviceName, HealthEndpointsConfig{"infoz", "livez", "readyz"});
}

std::pair<Router, Status> NewRouterWithConfig(std::string_view serviceName, const HealthEndpointsConfig& config) {
  Router router;
  auto h = std::make_shared<const handler>(std::string(serviceName));
  RouteGroup group;
  group.WithMiddleware({router.ReadinessMiddleware()});
  // The configured path doubles as the name; an empty one is served at "/" and named "/-GET".
  // Should two paths coincide, the later route replaces the earlier.
  group.WithHandlerFunc(preparePath(config.InfoPath), "GET", config.InfoPath,
                        [h](http::Response& w, http::Request& r) { h->getInfo(w, r); });
  group.WithHandlerFunc(preparePath(config.LivenessPath), "GET", config.LivenessPath,
                        [h](http::Response& w, http::Request& r) { h->getLive(w, r); });
  group.WithHandlerFunc(preparePath(config.ReadinessPath), "GET", config.ReadinessPath,
                        [h](http::Response& w, http::Request& r) { h->getReady(w, r); });
  if (auto st = router.RegisterGroup(&group); !st) {
    return {std::move(router),
            Fail(Wrap(st.error(), fmt::format("failed to setup health routes: {}", st.error().Text())))};
  }
  return {std::move(router), {}};
}

}  // namespace rw::health
