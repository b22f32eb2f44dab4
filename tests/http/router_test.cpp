/*
 * Drives a Router in memory, without a socket: each test registers handlers, passes a Request in
 * and checks the Response or a trace of the calls. The first tests fix which answers the router
 * gives by itself, 404 and 405, and which registrations it refuses. The middleware test records
 * the nesting order in a vector shared by the wrappers and the endpoint. The last test needs no
 * router and checks the values a Request carries.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rw::http {
namespace {

// The handler sets only the body, so the 200 the tests expect comes from the response's own
// default or the router.
Handler Text(std::string body) {
  return [body](Response& response, Request&) { response.body = body; };
}

Response Serve(const Router& router, std::string method, std::string path) {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  Response response;
  router.Serve(response, request);
  return response;
}

TEST(Router, AnswersOfTheRouterItself) {
  Router router;
  ASSERT_TRUE(router.Handle("GET", "/livez", Text("live")));
  ASSERT_TRUE(router.Handle("POST", "/livez", Text("posted")));
  ASSERT_TRUE(router.Handle("GET", "/", Text("root")));

  struct Case {
    std::string method, path;
    int status;
    std::string body;
    // Views of string literals, which outlive the table. An empty list expects no Allow value at
    // all; otherwise there is one value per method, in this order.
    std::vector<std::string_view> allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/livez", 200, "live", {}},
      {"POST", "/livez", 200, "posted", {}},
      {"HEAD", "/livez", 405, "", {"GET", "POST"}},  // a GET route does not answer HEAD
      {"DELETE", "/livez", 405, "", {"GET", "POST"}},
      {"get", "/livez", 405, "", {}},     // methods compare as sent: unknown, so no Allow
      {"BREW", "/nowhere", 405, "", {}},  // an unknown method is refused before the path is looked at
      {"GET", "/livez/", 404, "404 page not found\n", {}},
      {"GET", "/LIVEZ", 404, "404 page not found\n", {}},
      {"GET", "", 200, "root", {}},  // an empty path routes as "/"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Response r = Serve(router, c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.Values("Allow"), c.allow);
    if (c.status == 404) {
      EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(Router, HandleAllServesEveryKnownMethod) {
  Router router;
  ASSERT_TRUE(router.HandleAll("/metrics", Text("m")));
  for (std::string_view method : kKnownMethods) EXPECT_EQ(Serve(router, std::string(method), "/metrics").status, 200);
  EXPECT_EQ(Serve(router, "/metrics/", "/metrics/").status, 405);  // not a method
  EXPECT_EQ(Serve(router, "GET", "/metrics/").status, 404);
}

// A refusal is reported by the return value, and the empty route list at the end shows that a
// refused call leaves nothing registered.
TEST(Router, RefusesRoutesItCannotServe) {
  Router router;
  EXPECT_FALSE(router.Handle("FETCH", "/x", Text("")));
  EXPECT_FALSE(router.Handle("GET", "x", Text("")));
  EXPECT_FALSE(router.Handle("GET", "/x", nullptr));
  EXPECT_TRUE(router.Routes().empty());
}

// Each middleware notes its name before and after the rest of the chain.
Middleware Note(std::vector<std::string>& trace, std::string name) {
  // The trace is held by reference and must outlive every router built with this middleware; the
  // name is copied into both lambdas.
  return [&trace, name](Handler next) -> Handler {
    return [&trace, name, next](Response& response, Request& request) {
      trace.push_back(name + ">");
      next(response, request);
      trace.push_back("<" + name);
    };
  };
}

TEST(Router, MiddlewareOrderAndInlineGroups) {
  std::vector<std::string> trace;
  Router router;
  router.Use(Note(trace, "top"));
  // The group is a separate object, but routes registered through it are served by the parent.
  // What is added to it later wraps its own routes only, as /b shows.
  Router group = router.With(Note(trace, "group"));
  group.Use(Note(trace, "later"));
  // The router that With returns here is a temporary; its route and middleware stay in effect
  // after it is gone.
  ASSERT_TRUE(group.With(Note(trace, "route")).Handle("GET", "/a", [&trace](Response&, Request& request) {
    trace.push_back("endpoint " + request.routePattern);
  }));
  ASSERT_TRUE(router.Handle("GET", "/b", Text("b")));  // registered outside the group: no group middleware

  Serve(router, "GET", "/a");
  EXPECT_EQ(trace, (std::vector<std::string>{"top>", "group>", "later>", "route>", "endpoint /a", "<route", "<later",
                                             "<group", "<top"}));
  trace.clear();
  Serve(router, "GET", "/b");
  EXPECT_EQ(trace, (std::vector<std::string>{"top>", "<top"}));
  trace.clear();
  Serve(router, "GET", "/c");  // the top middleware sees 404s too, group middleware does not
  EXPECT_EQ(trace, (std::vector<std::string>{"top>", "<top"}));

  const auto routes = router.Routes();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].pattern, "/a");
  EXPECT_EQ(routes[0].methods, std::vector<std::string>{"GET"});
}

TEST(Router, ContextEntriesAreKeptApartByOwner) {
  // Empty types that serve only as owners in the keys: the same name "k" under each gives two
  // entries.
  struct A {};
  struct B {};
  Request request;
  request.SetValue({typeid(A), "k"}, std::string("a"));
  request.SetValue({typeid(B), "k"}, 7);
  // The same owner and name again replaces the first value, so "a2" is read back.
  request.SetValue({typeid(A), "k"}, std::string("a2"));
  ASSERT_NE(request.Value({typeid(A), "k"}), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*request.Value({typeid(A), "k"})), "a2");
  // any_cast throws on another type, so this also shows that the int was not overwritten by the
  // string under the same name.
  EXPECT_EQ(std::any_cast<int>(*request.Value({typeid(B), "k"})), 7);
  EXPECT_EQ(request.Value({typeid(B), "other"}), nullptr);
}

}  // namespace
}  // namespace rw::http
