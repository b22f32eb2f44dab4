#pragma once
// The whole request path of the HTTP server, callable without a network: the fuzz target and the
// corpus regression test both drive it.
#include <string>
#include <string_view>

namespace rw::http::fuzzing {

// Sends `bytes` as a client over a connected socket pair to a server with the routes of the
// service's two ports, closes the sending side and gives everything the server answered. Aborts
// when an answer is not well-formed HTTP or the server does not end the connection.
std::string ExerciseRequestBytes(std::string_view bytes);

}  // namespace rw::http::fuzzing
