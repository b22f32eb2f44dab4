#pragma once
// The health router: the platform request router plus route groups, a name for every route that
// each request carries, and the readiness conditions of the built-in routes.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "health/readiness.hpp"
#include "health/route_group.hpp"
#include "http/router.hpp"

namespace rw::health {

struct HealthEndpointsConfig {
  std::string InfoPath;
  std::string LivenessPath;
  std::string ReadinessPath;
};

class Router : public http::Router {
 public:
  Router();

  // Validates the group, then registers its routes in an inline group: the name middleware
  // first, then the group's middleware, then each route's own.
  Status RegisterGroup(const RouteGroup* group);
  // Hands the router's readiness conditions to each request.
  http::Middleware ReadinessMiddleware() const;

  // Entries are added before the router is served.
  ReadinessConditions& readinessConditions() { return *conditions_; }
  // Name key to route name.
  const std::map<std::string, std::string>& routeNames() const { return *routeNames_; }

 private:
  http::Middleware nameMiddleware() const;

  std::shared_ptr<std::map<std::string, std::string>> routeNames_;
  std::shared_ptr<ReadinessConditions> conditions_;
};

// The router and an error or none; the router comes back also with an error.
std::pair<Router, Status> NewRouter(std::string_view serviceName);
std::pair<Router, Status> NewRouterWithConfig(std::string_view serviceName, const HealthEndpointsConfig& config);

// "/" in front unless there already; "" becomes "/".
std::string preparePath(std::string_view path);
// pattern + "-" + method, e.g. "/infoz-GET".
std::string getNameKey(std::string_view pattern, std::string_view method);

}  // namespace rw::health
