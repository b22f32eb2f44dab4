/*
 * Checks the health routes in memory, without a socket: a request built by hand goes through the
 * router's middleware to an endpoint, and the filled response is compared. The first tests cover
 * route names, configured paths and the shared readiness conditions that decide the information
 * and readiness answers; two more call the endpoints and the JSON encoder directly. The rest build
 * route groups, which must pass validation before the router takes their routes, and follow
 * middleware order and the route name down to the handler.
 */
#include "health/router.hpp"

#include <gtest/gtest.h>

#include <any>

#include "health/detail/handler.hpp"

namespace rw::health {
namespace {

// Sets nothing but method and path, so whatever else a handler finds in the request was put there
// by the router and its middleware.
http::Response Serve(const Router& router, std::string method, std::string path) {
  http::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  http::Response response;
  router.Serve(response, request);
  return response;
}

// The name map is keyed by pattern, a dash and the method, so one pattern could hold a name for
// each method.
TEST(HealthRouter, NewRouterHasTheThreeNamedRoutes) {
  auto [router, err] = NewRouter("railwarden");
  ASSERT_TRUE(err.has_value());
  const auto routes = router.Routes();
  ASSERT_EQ(routes.size(), 3u);
  for (const auto& r : routes) EXPECT_EQ(r.methods, std::vector<std::string>{"GET"}) << r.pattern;
  EXPECT_EQ(router.routeNames(), (std::map<std::string, std::string>{
                                     {"/infoz-GET", "infoz"}, {"/livez-GET", "livez"}, {"/readyz-GET", "readyz"}}));
}

// An empty path becomes "/", and its route, having no name to go by, is listed under its own key,
// "/-GET".
TEST(HealthRouter, ConfiguredPaths) {
  auto [router, err] = NewRouterWithConfig("svc", HealthEndpointsConfig{"/info", "", "/info"});
  ASSERT_TRUE(err.has_value());
  // Equal paths give one route, the readiness one, which came last.
  EXPECT_EQ(router.routeNames(), (std::map<std::string, std::string>{{"/-GET", "/-GET"}, {"/info-GET", "/info"}}));
  EXPECT_EQ(Serve(router, "GET", "/").status, 200);
  EXPECT_EQ(Serve(router, "GET", "/info").body, "");  // readiness answers, not information
  EXPECT_EQ(preparePath(""), "/");
  EXPECT_EQ(preparePath("a/b"), "/a/b");
  EXPECT_EQ(preparePath("/a"), "/a");
}

TEST(HealthRouter, ReadinessConditionsDecideInfoAndReady) {
  auto [router, err] = NewRouter("railwarden");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(Serve(router, "GET", "/infoz").body, R"({"service_name":"railwarden","readiness_conditions":{}})");
  EXPECT_EQ(Serve(router, "GET", "/readyz").status, 200);

  // The test keeps a pointer to this condition, so changing its state later is seen by the router
  // without registering it again.
  auto a = std::make_shared<ReadinessCondition>("a", false);
  // The answer shows the key "b", not the condition's own name.
  router.readinessConditions()["b"] = std::make_shared<ReadinessCondition>("other name", true);
  router.readinessConditions()["a"] = a;
  // A null entry is left out of the information answer and does not count as unready: AllReady is
  // true below with it still in the set.
  router.readinessConditions()["nil"] = nullptr;

  const http::Response info = Serve(router, "GET", "/infoz");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(info.body, R"({"service_name":"railwarden","readiness_conditions":{"a":false,"b":true}})");
  const http::Response notReady = Serve(router, "GET", "/readyz");
  EXPECT_EQ(notReady.status, 500);
  EXPECT_EQ(notReady.body, "");
  a->SetConditionState(true);
  EXPECT_EQ(Serve(router, "GET", "/readyz").status, 200);
  EXPECT_TRUE(router.readinessConditions().AllReady());
  EXPECT_TRUE(router.readinessConditions().GetConditionState("a"));
  EXPECT_FALSE(router.readinessConditions().GetConditionState("missing"));
}

// The value under the key has the wrong type, so the endpoints must check it before use; they then
// answer as for an empty set, which counts as ready.
TEST(HealthRouter, EndpointsWithoutTheReadinessMiddlewareSeeNoConditions) {
  handler h("svc");
  http::Request request;
  request.SetValue(ContextKeyOf("readinessConditions"), std::string("not a set"));
  http::Response info;
  h.getInfo(info, request);
  EXPECT_EQ(info.body, R"({"service_name":"svc","readiness_conditions":{}})");
  http::Response ready;
  h.getReady(ready, request);
  EXPECT_EQ(ready.status, 200);
}

TEST(HealthRouter, InfoIsEscapedAsStandardJson) {
  // The characters <, > and & are escaped as well as control characters and U+2028, and the
  // invalid byte FF becomes U+FFFD. Keys come out in byte order, E2 before FF, though given the
  // other way round.
  EXPECT_EQ(
      EncodeInfo("a<b>&\"c\"\\\n\x01", {{"\xff", true}, {"\xe2\x80\xa8", false}}),
      R"({"service_name":"a\u003cb\u003e\u0026\"c\"\\\n\u0001","readiness_conditions":{"\u2028":false,"\ufffd":true}})");
  EXPECT_EQ(EncodeInfo("zürich", {}), R"({"service_name":"zürich","readiness_conditions":{}})");
}

TEST(RouteGroup, ValidationTexts) {
  RouteGroup empty;
  RouteGroup incomplete;
  // Both handler pointers are null, which is what makes this route incomplete.
  incomplete.handlerRoutes["/x"]["GET"] = handlerRoute{"x", nullptr, nullptr, {}};
  RouteGroup emptyPattern;
  emptyPattern.handlerRoutes["/x"];  // a pattern without methods passes
  struct Case {
    const RouteGroup* group;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, "route group validation error: nil object"},
      {&empty, "route group validation error: no routes supplied"},
      {&incomplete, "route group validation error: no handler or handlerFunc for route[/x - GET]"},
  };
  for (const Case& c : cases) {
    const Status st = Validate(c.group);
    ASSERT_FALSE(st.has_value()) << c.text;
    EXPECT_EQ(st.error().Text(), c.text);
    EXPECT_TRUE(errors::Is(st.error(), ErrRouteGroupValidation));
  }
  EXPECT_TRUE(Validate(&emptyPattern).has_value());

  Router router;
  // Registration validates first, so a refused group leaves neither routes nor names behind.
  const Status st = router.RegisterGroup(&incomplete);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), ErrRouteGroupValidation));
  EXPECT_TRUE(router.Routes().empty());
  EXPECT_TRUE(router.routeNames().empty());
}

// Notes its name in the answer's body on the way in.
http::Middleware Mark(std::string name) {
  // Both lambdas capture by copy because they outlive the call that made them. Writing before next
  // runs makes the body list the outermost middleware first.
  return [name](http::Handler next) -> http::Handler {
    return [name, next](http::Response& w, http::Request& r) {
      w.body += name + ">";
      next(w, r);
    };
  };
}

TEST(RouteGroup, RegisteredRoutesCarryTheirNameAndMiddleware) {
  Router router;
  auto group = NewRouteGroup();
  group->WithMiddleware({Mark("g1"), Mark("g2")})
      .WithHandlerFunc("/named", "POST", "my-route",
                       [](http::Response& w, http::Request& r) {
                         w.body += std::any_cast<std::string>(*r.Value(ContextKeyOf("routeName")));
                       },
                       {Mark("r1"), Mark("r2")})
      .WithHandlerFunc("/unnamed", "GET", "",
                       [](http::Response& w, http::Request& r) {
                         w.body += std::any_cast<std::string>(*r.Value(ContextKeyOf("routeName")));
                       })
      .WithHandlerFunc("/ignored", "GET", "ignored", nullptr);
  // The null function given for /ignored adds no route, so the group still validates; the request
  // for it below ends in 404.
  ASSERT_TRUE(router.RegisterGroup(group.get()).has_value());

  // Group middleware wraps route middleware, each in the order listed, and the handler comes last
  // with the route name from the request.
  EXPECT_EQ(Serve(router, "POST", "/named").body, "g1>g2>r1>r2>my-route");
  EXPECT_EQ(Serve(router, "GET", "/unnamed").body, "g1>g2>/unnamed-GET");
  const http::Response refused = Serve(router, "GET", "/named");  // 405 and 404 skip the group's chain
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(Serve(router, "GET", "/ignored").status, 404);
}

// Method names are case-sensitive, so "get" is refused. Unlike a validation failure, this one
// keeps the good route: /ok stays registered although the call reports an error.
TEST(RouteGroup, RoutesTheRouterCannotServeAreReported) {
  Router router;
  auto group = NewRouteGroup();
  group->WithHandlerFunc("/ok", "GET", "ok", [](http::Response&, http::Request&) {})
      .WithHandlerFunc("/bad", "get", "bad", [](http::Response&, http::Request&) {});
  EXPECT_FALSE(router.RegisterGroup(group.get()).has_value());
  EXPECT_EQ(router.routeNames(), (std::map<std::string, std::string>{{"/ok-GET", "ok"}}));
}

}  // namespace
}  // namespace rw::health
