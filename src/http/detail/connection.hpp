#pragma once
#ifndef RW_INSIDE_HTTP  // defined for rw_http and its tests alone (cmake/modules.cmake)
#error "http/detail/ is private to src/http: include the module's public headers instead"
#endif
// One client connection of the server: reads requests, hands each to a worker thread and writes
// the answers back, one request at a time. Lives on the server's I/O thread; inside http/ only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/detail/server_impl.hpp"

namespace rw::http {

// Where a connection stands. The server's shut-down and its connection limit decide by it.
enum class ConnectionState {
  AwaitingRequest,  // keep-alive: waiting for the next request's first byte, without a time limit
  ReadingHeader,    // a request's header is arriving, under the header time limit
  ReadingBody,      // the header is in, the body is arriving
  Handling,         // the request has fully arrived and is with the handler
  Writing,          // the answer is on its way out
  Lingering,        // a closing answer went out; unread request bytes are drained before the close
  Closed,
};

// A request is in progress from the moment it has fully arrived until its answer is written: the
// shut-down waits for these and closes every other connection at once.
constexpr bool InProgress(ConnectionState state) noexcept {
  return state == ConnectionState::Handling || state == ConnectionState::Writing;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, boost::asio::ip::tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  void Close();
  // Hands the handler's answer back (on the I/O thread).
  void Answer(Response response);

  ConnectionState State() const noexcept { return state_; }
  // When the connection entered its present state.
  std::chrono::steady_clock::time_point Since() const noexcept { return since_; }

 private:
  struct Wire;    // Beast's parser and answer, kept out of this header
  struct Stream;  // an answer going out in pieces

  void SetState(ConnectionState state);
  // What ended a step: a field Beast cannot hold, memory or another resource of the system
  // running out, anything else.
  enum class StepFailure { FieldTooLarge, Exhausted, Internal };
  // Runs one step of the connection; whatever it throws ends this connection only.
  template <class Step>
  void Guarded(Step&& step) noexcept;
  void StepFailed(StepFailure failure, const char* what) noexcept;

  void ArmTimer(std::chrono::nanoseconds after);
  void StopTimer();
  void WaitReadable();
  void OnReadable();
  void BeginRequest();
  void Parse();
  bool AcceptHeader();
  void Drain();
  void RefuseUnreadable(const boost::system::error_code& ec);
  void RefuseOversizedHeader();
  bool NamesAnotherVersion() const;
  void Refuse(int status, std::string_view text);
  void Dispatch();
  void WriteResponse(Response response);
  void WriteStreamed(Response response);
  void WritePiece();
  void MakePiece();
  static void NextPiece(Stream& stream) noexcept;
  void OnPiece();
  void Abort();
  void OnWritten(const boost::system::error_code& ec);
  void AfterAnswer();

  Server::Impl& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;  // the header time limit, then the linger time
  std::uint64_t timerGeneration_ = 0;
  std::unique_ptr<Wire> wire_;
  // Shared with the handler thread that makes the next piece; the two never touch it at once.
  std::shared_ptr<Stream> stream_;
  std::string remote_;
  ConnectionState state_ = ConnectionState::AwaitingRequest;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  // Holds the connection while its request is with a worker, which keeps only a weak reference so
  // that the connection is always destroyed on the I/O thread.
  std::shared_ptr<Connection> self_;
  // The request being answered.
  std::size_t headerBytes_ = 0;  // of the request being read, handed to the parser so far
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool head_ = false;
  bool chunked_ = false;  // the streamed answer's pieces go out as chunks
};

}  // namespace rw::http
