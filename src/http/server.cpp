// The server's life cycle: its I/O thread, serving, shut-down and the end of the server. Sockets and
// timers belong to the I/O thread; callers reach them by posting work to it.
#include "http/detail/connection.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace rw::http {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;

// How long the shut-down keeps trying to reach the I/O thread when there is no memory to post to it.
constexpr auto kReachIoWithin = std::chrono::seconds(1);

// Runs the I/O context until it runs out of work. Every connection step catches its own exceptions;
// this is the last line, so that nothing thrown on the I/O thread ends the process or leaves the
// port without a listener.
void RunIo(Server::Impl& impl) {
  FailureThrottle escaped(DefaultMaxLogLines);
  for (;;) {
    try {
      impl.io.run();
      return;
    } catch (const std::exception& e) {
      try {  // the line takes memory too, which may be what ran out: then it is lost, not the process
        if (escaped.Report(Fail(Error(e.what()))))
          LOG_ERROR("http: unexpected error on {}: {}", impl.address, e.what());
      } catch (...) {
      }
    } catch (...) {
      try {
        LOG_ERROR("http: unexpected error on {}", impl.address);
      } catch (...) {
      }
    }
    // Most likely out of memory: a moment for others to give some back before the next attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    try {
      impl.ResumeAccepting();
    } catch (...) {  // tried again after the next escape, or the next attempt of run()
    }
  }
}

}  // namespace

Server::Impl::Impl(std::string h, std::int64_t p, Handler fn, ServerOptions o)
    : handler(std::move(fn)),
      options(o),
      host(std::move(h)),
      port(p),
      address(fmt::format("{}:{}", host, port)),
      workers(o.maxHandlerThreads, address) {}

void Server::Impl::ChangeInProgress(int delta) {
  std::lock_guard lock(mutex);
  inProgress += delta;
  if (inProgress == 0) changed.notify_all();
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
  // Nothing under way that would see the close (an accept lost to an exception): ended here.
  if (acceptor && !acceptPending) EndServing(Error(ErrServerClosed));
  // Closing may destroy a connection, which erases it from the set: walk a copy.
  std::vector<std::shared_ptr<Connection>> closable;
  for (Connection* c : connections) {
    if (!idleOnly || !InProgress(c->State())) closable.push_back(c->shared_from_this());
  }
  for (const auto& c : closable) c->Close();
}

Server::Server(std::string host, std::int64_t port, Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(handler), options)),
      io_([impl = impl_.get()] { RunIo(*impl); }) {}

Server::~Server() {
  const auto giveUp = std::chrono::steady_clock::now() + kReachIoWithin;
  if (!PostPersistently(
          impl_->io, [impl = impl_.get()] { impl->StopListening(false); },
          [giveUp] { return std::chrono::steady_clock::now() >= giveUp; })) {
    impl_->io.stop();  // out of memory even for that: the I/O thread ends without the orderly close
  }
  // Every socket and timer is closed by now, so the I/O thread runs out of work and ends; the
  // handler threads are joined when the state goes, before the I/O context they post to.
  impl_->work.reset();
  io_.join();
}

const std::string& Server::Address() const noexcept { return impl_->address; }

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
  try {
    asio::post(impl_->io, [impl = impl_.get(), a = std::make_shared<Tcp::acceptor>(std::move(*acceptor))]() mutable {
      impl->acceptor.emplace(std::move(*a));
      if (impl->closing) {
        boost::system::error_code ignored;
        impl->acceptor->close(ignored);
        return impl->EndServing(Error(ErrServerClosed));
      }
      impl->Accept();
    });
  } catch (const std::exception& e) {  // out of memory: as if listening had failed
    impl_->serveEnded = true;
    impl_->serveError = Error(fmt::format("listen tcp {}: {}", impl_->address, e.what()));
    impl_->changed.notify_all();
    return *impl_->serveError;
  }
  impl_->changed.notify_all();
  impl_->changed.wait(lock, [this] { return impl_->serveEnded; });
  return *impl_->serveError;
}

void Server::ServeConnection(int fd) {
  asio::post(impl_->io, [impl = impl_.get(), fd] {
    Tcp::socket socket(impl->io);
    boost::system::error_code ec;
    socket.assign(Tcp::v6(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    impl->Adopt(std::move(socket));
  });
}

Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->shuttingDown = true;
  }
  const auto giveUp = std::min(deadline, std::chrono::steady_clock::now() + kReachIoWithin);
  const bool posted = PostPersistently(
      impl_->io,
      [impl = impl_.get()] {
        impl->StopListening(true);
        std::lock_guard lock(impl->mutex);
        impl->closedByIo = true;
        impl->changed.notify_all();
      },
      [giveUp] { return std::chrono::steady_clock::now() >= giveUp; });
  if (!posted) {
    // Out of memory even for the close: the I/O thread is stopped, and with it every connection,
    // rather than leaving the shut-down to wait for ever.
    impl_->io.stop();
    impl_->EndServing(Error(ErrServerClosed));
    return Fail(ErrDeadlineExceeded);
  }
  std::unique_lock lock(impl_->mutex);
  const bool finished =
      impl_->changed.wait_until(lock, deadline, [this] { return impl_->closedByIo && impl_->inProgress == 0; });
  if (!finished) return Fail(ErrDeadlineExceeded);
  return {};
}

int Server::WaitListening(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [this] { return impl_->boundPort != 0 || impl_->serveEnded; });
  return impl_->serveEnded ? 0 : impl_->boundPort;
}

}  // namespace rw::http
