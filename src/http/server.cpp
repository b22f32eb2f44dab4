// The wire side of the HTTP server, on Boost.Beast. One I/O thread per server owns every socket and
// timer; handlers run on worker threads and hand their answer back to the I/O thread.
#include <utility>  // before Asio: Boost 1.74 with C++23 needs std::exchange declared first

#include "http/server.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "http/target.hpp"
#include "http/worker_pool.hpp"
#include "logging/log.hpp"

namespace rw::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using WireRequest = bhttp::request<bhttp::string_body>;
using WireResponse = bhttp::response<bhttp::string_body>;

// A header may be as large as 1 MiB (plus slack for the request line); a body up to 1 MiB. Nothing
// this service serves reads a body, so a larger one is refused rather than held in memory.
constexpr std::uint32_t kHeaderLimit = (1U << 20) + 4096;
constexpr std::uint64_t kBodyLimit = 1U << 20;
// After a closing answer the read side is drained this long, so that unread request bytes do not
// turn the close into a reset that destroys the answer on its way.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The Date header; formatted at most once a second per I/O thread.
const std::string& HttpDate() {
  thread_local std::time_t cachedAt = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cachedAt || cached.empty()) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buf, n);
    cachedAt = now;
  }
  return cached;
}

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

}  // namespace

class Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(std::string h, std::int64_t p, Handler fn, ServerOptions o)
      : handler(std::make_shared<const Handler>(std::move(fn))),
        options(o),
        host(std::move(h)),
        port(p),
        address(fmt::format("{}:{}", host, port)) {}

  void Accept();
  void EndServing(Error err);
  // Closes the listener and the connections (only the idle ones with `idleOnly`); the others close
  // after their answer.
  void StopListening(bool idleOnly);
  void CloseConnections(bool idleOnly);
  void ChangeActive(int delta);

  const std::shared_ptr<const Handler> handler;
  const ServerOptions options;
  const std::string host;
  const std::int64_t port;
  const std::string address;

  // Shared between the caller's threads and the I/O thread.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool shuttingDown = false;
  bool closedByIo = false;
  bool serveEnded = false;
  std::optional<Error> serveError;
  int boundPort = 0;
  int active = 0;  // connections with a request in progress

  // I/O thread only. Destroyed after `io` (declared before it), since destroying the I/O context
  // destroys pending connections, whose destructors deregister here.
  std::unordered_set<Connection*> connections;
  bool closing = false;
  std::chrono::milliseconds acceptBackoff{0};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptRetry;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl* server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), headerTimer_(server->io) {}

  ~Connection() {
    SetActive(false);
    server_->connections.erase(this);
  }

  void Start() {
    server_->connections.insert(this);
    boost::system::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    if (!ec) {
      auto address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) address = address.to_v6().to_v4();
      remote_ = fmt::format("{}:{}", address.to_string(), peer.port());
    }
    // The first request's header time counts from the connection's start.
    ArmHeaderTimer();
    WaitForRequest();
  }

  bool Active() const noexcept { return active_; }

  void Close() {
    if (closed_) return;
    closed_ = true;
    ++timerGeneration_;
    headerTimer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    SetActive(false);
  }

  // Hands the handler's answer back to the I/O thread.
  void Answer(Response response) {
    if (closed_) return;
    if (!keepAlive_ || server_->closing) keepAlive_ = false;
    WriteResponse(std::move(response));
  }

 private:
  void SetActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    server_->ChangeActive(active ? 1 : -1);
  }

  void ArmHeaderTimer() {
    const std::uint64_t generation = ++timerGeneration_;
    headerTimer_.expires_after(server_->options.readHeaderTimeout);
    headerTimer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
      if (ec || generation != self->timerGeneration_) return;
      // The header did not arrive in time: the connection is cut off without an answer.
      self->Close();
    });
  }

  void StopHeaderTimer() {
    ++timerGeneration_;
    headerTimer_.cancel();
  }

  // Idle until the next request's first byte; an idle connection has no time limit of its own.
  void WaitForRequest() {
    if (closed_) return;
    if (server_->closing) return Close();
    if (buffer_.size() > 0) return BeginRequest();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->Close();
      self->BeginRequest();
    });
  }

  void BeginRequest() {
    if (closed_) return;
    if (server_->closing) return Close();
    SetActive(true);
    if (!firstRequest_) ArmHeaderTimer();
    firstRequest_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    bhttp::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const boost::system::error_code& ec) {
    StopHeaderTimer();
    if (closed_) return;
    if (ec) return RefuseUnreadable(ec);
    const WireRequest& wire = parser_->get();
    if (wire.version() == 11) {
      const auto hosts = wire.equal_range(bhttp::field::host);
      const auto count = std::distance(hosts.first, hosts.second);
      if (count == 0) return Refuse(400, "400 Bad Request: missing required Host header");
      if (count > 1) return Refuse(400, "400 Bad Request: too many Host headers");
    }
    if (parser_->is_done()) return Dispatch();
    if (beast::iequals(wire[bhttp::field::expect], "100-continue")) {
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](const boost::system::error_code& wec, std::size_t) {
                          if (wec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) return self->RefuseUnreadable(ec);
                        self->Dispatch();
                      });
  }

  // A request that could not be read: a peer that left quietly is let go, a malformed one is told.
  void RefuseUnreadable(const boost::system::error_code& ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor) {
      return Close();
    }
    if (ec == bhttp::error::header_limit) return Refuse(431, "431 Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return Refuse(413, "413 Request Entity Too Large");
    if (ec == bhttp::error::bad_version && NamesAnotherVersion()) return Refuse(505, "505 HTTP Version Not Supported");
    Refuse(400, "400 Bad Request");
  }

  // Whether the unread request line ends in a well-formed version other than 1.0 and 1.1, which
  // is unsupported rather than malformed.
  bool NamesAnotherVersion() const {
    const auto data = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    if (line.size() < 9) return false;
    const std::string_view version = line.substr(line.size() - 9);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.starts_with(" HTTP/") && digit(version[6]) && version[7] == '.' && digit(version[8]);
  }

  // The server's own answer to a request it cannot serve; the connection closes after it.
  void Refuse(int status, std::string_view text) {
    keepAlive_ = false;
    head_ = false;
    version_ = 11;
    Response response;
    response.status = status;
    response.headers.Set("Content-Type", "text/plain; charset=utf-8");
    response.body.assign(text);
    WriteResponse(std::move(response));
  }

  void Dispatch() {
    WireRequest wire = parser_->release();
    parser_.reset();
    auto target = ParseTarget(std::string_view(wire.target().data(), wire.target().size()));
    if (!target) return Refuse(400, "400 Bad Request");

    Request request;
    request.method.assign(wire.method_string().data(), wire.method_string().size());
    request.target.assign(wire.target().data(), wire.target().size());
    request.path = std::move(target->path);
    request.query = std::move(target->query);
    for (const auto& field : wire) {
      request.headers.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                          std::string_view(field.value().data(), field.value().size()));
    }
    request.body = std::move(wire.body());
    request.remoteAddress = remote_;
    keepAlive_ = wire.keep_alive();
    head_ = request.method == "HEAD";
    version_ = wire.version();

    // The answer goes back to the I/O thread once the worker is free again (see RunOnWorker).
    struct Exchange {
      std::shared_ptr<Connection> connection;
      std::shared_ptr<Server::Impl> server;
      Request request;
      Response response;
    };
    auto exchange = std::make_shared<Exchange>(
        Exchange{shared_from_this(), server_->shared_from_this(), std::move(request), Response{}});
    RunOnWorker(
        [exchange] {
          try {
            (*exchange->server->handler)(exchange->response, exchange->request);
          } catch (const std::exception& e) {
            LOG_ERROR("http: panic serving {}: {}", exchange->request.remoteAddress, e.what());
            exchange->response = Response{};
            WriteError(exchange->response, "Internal Server Error", 500);
          } catch (...) {
            LOG_ERROR("http: panic serving {}", exchange->request.remoteAddress);
            exchange->response = Response{};
            WriteError(exchange->response, "Internal Server Error", 500);
          }
        },
        [exchange]() mutable {
          // Only the I/O thread may hold the last reference to the connection: it is moved there.
          auto server = std::move(exchange->server);
          auto connection = std::move(exchange->connection);
          Response response = std::move(exchange->response);
          exchange.reset();
          asio::post(server->io, [conn = std::move(connection), response = std::move(response)]() mutable {
            conn->Answer(std::move(response));
          });
        });
  }

  void WriteResponse(Response response) {
    if (response.status < 100 || response.status > 999) response.status = 500;
    response_.emplace(static_cast<bhttp::status>(response.status), version_);
    WireResponse& wire = *response_;
    for (const auto& [name, value] : response.headers.Fields()) wire.insert(name, value);
    if (!response.headers.Has("Date")) wire.set(bhttp::field::date, HttpDate());
    const bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
    if (!bodyless) wire.content_length(response.body.size());
    if (!head_ && !bodyless) wire.body() = std::move(response.body);
    wire.keep_alive(keepAlive_);
    bhttp::async_write(socket_, wire, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
      self->OnWritten(ec);
    });
  }

  void OnWritten(const boost::system::error_code& ec) {
    response_.reset();
    if (closed_) return;
    if (ec) return Close();
    SetActive(false);
    if (!keepAlive_) return Linger();
    WaitForRequest();
  }

  // Ends the connection after a closing answer: send side first, the rest once the peer is done.
  void Linger() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    const std::uint64_t generation = ++timerGeneration_;
    headerTimer_.expires_after(kLingerTime);
    headerTimer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
      if (!ec && generation == self->timerGeneration_) self->Close();
    });
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  Server::Impl* server_;
  tcp::socket socket_;
  asio::steady_timer headerTimer_;
  std::uint64_t timerGeneration_ = 0;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<WireResponse> response_;
  std::array<char, 4096> drain_{};
  std::string remote_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool head_ = false;
  bool firstRequest_ = true;
  bool active_ = false;
  bool closed_ = false;
};

void Server::Impl::ChangeActive(int delta) {
  std::lock_guard lock(mutex);
  active += delta;
  if (active == 0) changed.notify_all();
}

void Server::Impl::EndServing(Error err) {
  std::lock_guard lock(mutex);
  if (serveEnded) return;
  serveEnded = true;
  serveError = std::move(err);
  changed.notify_all();
}

void Server::Impl::StopListening(bool idleOnly) {
  closing = true;
  boost::system::error_code ignored;
  if (acceptor) acceptor->close(ignored);
  if (acceptRetry) acceptRetry->cancel();
  CloseConnections(idleOnly);
}

void Server::Impl::CloseConnections(bool idleOnly) {
  // Closing may destroy a connection, which erases it from the set: walk a copy.
  std::vector<std::shared_ptr<Connection>> open;
  for (Connection* c : connections) {
    if (!idleOnly || !c->Active()) open.push_back(c->shared_from_this());
  }
  for (const auto& c : open) c->Close();
}

void Server::Impl::Accept() {
  acceptor->async_accept(io, [this](const boost::system::error_code& ec, tcp::socket socket) {
    if (closing || !acceptor->is_open()) return EndServing(Error(ErrServerClosed));
    if (ec == asio::error::operation_aborted) return EndServing(Error(ErrServerClosed));
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        return EndServing(Error(fmt::format("accept tcp {}: {}", address, LowerFirst(ec.message()))));
      }
      // Out of descriptors or memory for a moment: wait a little longer each time, as a busy
      // server should, instead of spinning.
      acceptBackoff = acceptBackoff.count() == 0 ? std::chrono::milliseconds(5)
                                                 : std::min(acceptBackoff * 2, std::chrono::milliseconds(1000));
      LOG_ERROR("http: Accept error: {}; retrying in {}ms", ec.message(), acceptBackoff.count());
      acceptRetry.emplace(io, acceptBackoff);
      acceptRetry->async_wait([this](const boost::system::error_code& wec) {
        if (!wec && !closing) Accept();
      });
      return;
    }
    acceptBackoff = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(this, std::move(socket))->Start();
    Accept();
  });
}

Server::Server(std::string host, std::int64_t port, Handler handler, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(host), port, std::move(handler), options)),
      io_([impl = impl_.get()] { impl->io.run(); }) {}

Server::~Server() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->StopListening(false); });
  // Every socket and timer is closed by now, so the I/O thread runs out of work and ends.
  impl_->work.reset();
  io_.join();
}

const std::string& Server::Address() const noexcept { return impl_->address; }

namespace {

Result<tcp::acceptor> Listen(asio::io_context& io, const std::string& host, std::int64_t port,
                             const std::string& address) {
  if (port < 0 || port > 65535) return Fail(Error(fmt::format("listen tcp: address {}: invalid port", port)));
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(io);
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      return Fail(
          Error(fmt::format("listen tcp: lookup {}: {}", host, ec ? LowerFirst(ec.message()) : "no such host")));
    }
    endpoint = results.begin()->endpoint();
  }
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec && host.empty()) {  // no IPv6 on this host: every IPv4 address instead
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return Fail(Error(fmt::format("listen tcp {}: socket: {}", address, LowerFirst(ec.message()))));
  if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return Fail(Error(fmt::format("listen tcp {}: bind: {}", address, LowerFirst(ec.message()))));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error(fmt::format("listen tcp {}: listen: {}", address, LowerFirst(ec.message()))));
  return acceptor;
}

}  // namespace

Error Server::ListenAndServe() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shuttingDown || impl_->serveEnded) return Error(ErrServerClosed);
  }
  auto acceptor = Listen(impl_->io, impl_->host, impl_->port, impl_->address);
  std::unique_lock lock(impl_->mutex);
  if (!acceptor) {
    impl_->serveEnded = true;
    impl_->serveError = acceptor.error();
    impl_->changed.notify_all();
    return acceptor.error();
  }
  if (impl_->shuttingDown) {
    impl_->serveEnded = true;
    impl_->serveError = Error(ErrServerClosed);
    impl_->changed.notify_all();
    return Error(ErrServerClosed);
  }
  impl_->boundPort = acceptor->local_endpoint().port();
  // Shutdown posts its close after setting shuttingDown under this lock, so the acceptor is in
  // place before that close runs.
  asio::post(impl_->io, [impl = impl_.get(), a = std::make_shared<tcp::acceptor>(std::move(*acceptor))]() mutable {
    impl->acceptor.emplace(std::move(*a));
    if (impl->closing) {
      boost::system::error_code ignored;
      impl->acceptor->close(ignored);
      return impl->EndServing(Error(ErrServerClosed));
    }
    impl->Accept();
  });
  impl_->changed.notify_all();
  impl_->changed.wait(lock, [this] { return impl_->serveEnded; });
  return *impl_->serveError;
}

Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->shuttingDown = true;
  }
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->StopListening(true);
    std::lock_guard lock(impl->mutex);
    impl->closedByIo = true;
    impl->changed.notify_all();
  });
  std::unique_lock lock(impl_->mutex);
  const bool finished =
      impl_->changed.wait_until(lock, deadline, [this] { return impl_->closedByIo && impl_->active == 0; });
  if (!finished) return Fail(ErrDeadlineExceeded);
  return {};
}

int Server::WaitListening(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [this] { return impl_->boundPort != 0 || impl_->serveEnded; });
  return impl_->serveEnded ? 0 : impl_->boundPort;
}

}  // namespace rw::http
