// Listening and accepting: the listening socket, the accept loop with its back-off, and the
// connection limit.
#include "http/detail/connection.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/v6_only.hpp>

#include "core/ascii.hpp"
#include "logging/log.hpp"

namespace rw::http {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

}  // namespace

Result<Tcp::acceptor> Listen(asio::io_context& io, const std::string& host, std::int64_t port,
                             const std::string& address) {
  if (port < 0 || port > 65535) return Fail(Error(fmt::format("listen tcp: address {}: invalid port", port)));
  boost::system::error_code ec;
  Tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = Tcp::endpoint(Tcp::v6(), static_cast<unsigned short>(port));
  } else {
    Tcp::resolver resolver(io);
    auto results = resolver.resolve(host, std::to_string(port), Tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      return Fail(
          Error(fmt::format("listen tcp: lookup {}: {}", host, ec ? LowerFirst(ec.message()) : "no such host")));
    }
    endpoint = results.begin()->endpoint();
  }
  Tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec && host.empty()) {  // no IPv6 on this host: every IPv4 address instead
    endpoint = Tcp::endpoint(Tcp::v4(), static_cast<unsigned short>(port));
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return Fail(Error(fmt::format("listen tcp {}: socket: {}", address, LowerFirst(ec.message()))));
  if (endpoint.protocol() == Tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return Fail(Error(fmt::format("listen tcp {}: bind: {}", address, LowerFirst(ec.message()))));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error(fmt::format("listen tcp {}: listen: {}", address, LowerFirst(ec.message()))));
  return acceptor;
}

void Server::Impl::Accept() {
  acceptor->async_accept(io, [this](const boost::system::error_code& ec, Tcp::socket socket) {
    acceptPending = false;
    if (closing || !acceptor->is_open()) return EndServing(Error(ErrServerClosed));
    if (ec == asio::error::operation_aborted) return EndServing(Error(ErrServerClosed));
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        return EndServing(Error(fmt::format("accept tcp {}: {}", address, LowerFirst(ec.message()))));
      }
      return BackOff(ec);
    }
    // Two accepts in a row, not just one squeezed in after an eviction: the trouble is over.
    if (acceptBackoff.count() == 0) acceptErrors.Report({});
    acceptBackoff = std::chrono::milliseconds(0);
    try {
      boost::system::error_code ignored;
      socket.set_option(Tcp::no_delay(true), ignored);
      Adopt(std::move(socket));
    } catch (const std::exception& e) {
      // No memory for the connection: the newcomer is let go (its socket closes), the listener
      // goes on.
      NoteExhaustion(e.what());
    }
    Accept();
  });
  acceptPending = true;
}

void Server::Impl::BackOff(const boost::system::error_code& ec) {
  // Out of descriptors: the connection that has waited longest gives its one up.
  if (ec == asio::error::no_descriptors || ec.value() == ENFILE) EvictLongestWaiting();
  // Wait a little longer each time, as a busy server should, instead of spinning.
  acceptBackoff = acceptBackoff.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(acceptBackoff * 2, std::chrono::milliseconds(1000));
  // The same failure for minutes on end (descriptors exhausted) costs a line now and then.
  if (acceptErrors.Report(Fail(Error(ec.message())))) {
    LOG_ERROR("http: Accept error: {}; retrying in {}ms", ec.message(), acceptBackoff.count());
  }
  acceptRetry.emplace(io, acceptBackoff);
  acceptRetry->async_wait([this](const boost::system::error_code&) {
    acceptPending = false;
    // Cancelled by the shut-down: this wait was the serving, and its end is the serving's end.
    if (closing) return EndServing(Error(ErrServerClosed));
    Accept();
  });
  acceptPending = true;
}

void Server::Impl::ResumeAccepting() {
  if (acceptPending || !acceptor) return;
  if (closing || !acceptor->is_open()) return EndServing(Error(ErrServerClosed));
  Accept();
}

void Server::Impl::NoteExhaustion(std::string_view what) noexcept {
  try {
    std::lock_guard lock(exhaustionMutex);
    if (exhaustion.Report(Fail(Error(std::string(what))))) {
      LOG_ERROR("http: out of resources on {}: {}; connections are answered 503 or closed meanwhile", address, what);
    }
  } catch (...) {  // not even the line could be had
  }
}

// At the limit the newcomer takes the place of the connection that has waited on its client the
// longest: whoever holds connections open without using them cannot lock others out, and a prompt
// client (a liveness probe, a scrape) is always served. Only when every connection has a request
// in progress is the newcomer turned away.
void Server::Impl::Adopt(Tcp::socket socket) {
  if (closing || (open >= options.maxConnections && !EvictLongestWaiting())) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  std::make_shared<Connection>(*this, std::move(socket))->Start();
}

bool Server::Impl::EvictLongestWaiting() {
  Connection* longest = nullptr;
  for (Connection* c : connections) {
    const ConnectionState state = c->State();
    if (state == ConnectionState::Closed || state == ConnectionState::Handling) continue;
    if (!longest || c->Since() < longest->Since()) longest = c;
  }
  if (!longest) return false;
  // Closing may destroy the connection: it is held until the close is done.
  auto keep = longest->shared_from_this();
  keep->Close();
  return true;
}

}  // namespace rw::http
