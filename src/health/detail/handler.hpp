#pragma once
#ifndef RW_INSIDE_HEALTH  // defined for rw_health and its tests alone (cmake/modules.cmake)
#error "health/detail/ is private to src/health: include the module's public headers instead"
#endif
// The three built-in health routes: information, liveness and readiness.
#include <map>
#include <string>

#include "http/message.hpp"

namespace rw::health {

class handler {
 public:
  explicit handler(std::string serviceName) : serviceName_(std::move(serviceName)) {}

  // 200, "application/json": the service name and the state of every readiness condition.
  void getInfo(http::Response& response, http::Request& request) const;
  // 200 with an empty body: the process answers at all.
  void getLive(http::Response& response, http::Request& request) const;
  // 200 when every condition is ready, else 500; empty body either way.
  void getReady(http::Response& response, http::Request& request) const;

 private:
  std::string serviceName_;
};

// The information body: {"service_name":...,"readiness_conditions":{...}}, names in byte order, no
// blanks and no final line feed.
std::string EncodeInfo(const std::string& serviceName, const std::map<std::string, bool>& conditions);

}  // namespace rw::health
