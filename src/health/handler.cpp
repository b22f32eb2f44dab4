/*
 * Answers the health routes from the readiness conditions found in the request's context, looked
 * up anew for each request. The handler itself holds just the service name.
 */
#include "health/detail/handler.hpp"

#include "core/json.hpp"
#include "health/readiness.hpp"

namespace rw::health {

std::string EncodeInfo(const std::string& serviceName, const std::map<std::string, bool>& conditions) {
  std::string out = "{\"service_name\":";
  AppendJsonString(out, serviceName);
  out += ",\"readiness_conditions\":{";
  // The comma goes before each entry but the first, so an empty map gives
  // "readiness_conditions":{}.
  bool first = true;
  for (const auto& [name, ready] : conditions) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, name);
    out += ready ? ":true" : ":false";
  }
  out += "}}";
  return out;
}

void handler::getInfo(http::Response& response, http::Request& request) const {
  // Encoding a text and a map of booleans cannot fail, so there is no error answer here.
  response.body = EncodeInfo(serviceName_, GetReadinessConditionsFromCtx(request)->getState());
  response.headers.Set("Content-Type", "application/json");
  response.status = 200;
}

// Leaves the response untouched, so its initial status and body are the answer.
void handler::getLive(http::Response&, http::Request&) const {}

void handler::getReady(http::Response& response, http::Request& request) const {
  // Only the failure sets a status; with no conditions registered, AllReady is true.
  if (!GetReadinessConditionsFromCtx(request)->AllReady()) response.status = 500;
}

}  // namespace rw::health
