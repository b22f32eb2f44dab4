// The wire side of one connection, on Boost.Beast's parser. Reading is done here rather than by
// Beast's composed read operations so that every parser step runs inside our own try/catch: Beast
// throws for some inputs (a header field over 64 KiB), and an exception must end this connection
// only, with an answer where HTTP has one.
#include "http/detail/connection.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "http/detail/target.hpp"
#include "http/detail/transfer_coding.hpp"
#include "logging/log.hpp"

namespace rw::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Tcp = asio::ip::tcp;
using WireRequest = bhttp::request<bhttp::string_body>;
using WireResponse = bhttp::response<bhttp::string_body>;

// Bytes asked of the socket at a time; a connection's buffer holds at most the header limit plus one
// such read.
constexpr std::size_t kReadChunk = 16 * 1024;
// After a closing answer the read side is drained this long, so that unread request bytes do not
// turn the close into a reset that destroys the answer on its way.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The Date header; formatted at most once a second per I/O thread. Kept in plain characters: a
// thread_local with a destructor would have glibc register it at its first use, and end the process
// should that find no memory.
std::string_view HttpDate() {
  thread_local std::time_t cachedAt = 0;
  thread_local char cached[64];
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cachedAt || length == 0) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    length = std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cachedAt = now;
  }
  return {cached, length};
}

// Errors the system gives when it runs short (threads, descriptors, memory), as std::thread and
// others throw them.
bool OutOfResources(const std::error_code& ec) {
  return ec == std::errc::not_enough_memory || ec == std::errc::resource_unavailable_try_again ||
         ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

// On a handler thread. A handler that throws costs its own request a 500 (a 503 when memory ran
// out), never the connection or the server; and there is always an answer to hand back.
void RunHandler(Server::Impl& server, Request& request, Response& response) noexcept {
  int status = 500;
  try {
    server.handler(response, request);
    return;
  } catch (const std::bad_alloc& e) {
    status = 503;
    server.NoteExhaustion(e.what());
  } catch (const std::exception& e) {
    LOG_ERROR("http: handler exception serving {}: {}", request.remoteAddress, e.what());
  } catch (...) {
    LOG_ERROR("http: handler exception serving {}", request.remoteAddress);
  }
  response = Response{};
  response.status = status;  // the bare status, should there be no memory for the text either
  try {
    WriteError(response, status == 503 ? "Service Unavailable" : "Internal Server Error", status);
  } catch (...) {
  }
}

bool PeerLeft(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::bad_descriptor;
}

}  // namespace

struct Connection::Wire {
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  std::optional<WireResponse> response;
  // Writes the header alone of a streamed answer.
  std::optional<bhttp::response_serializer<bhttp::string_body>> header;
  char chunkSize[24];  // the size line of the chunk on its way
};

struct Connection::Stream {
  std::unique_ptr<BodySource> source;
  std::string piece;  // the piece to write next, reused for every piece
  bool more = true;   // the source has more pieces after `piece`
  std::optional<Error> failure;
};

Connection::Connection(Server::Impl& server, Tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(server.io), wire_(std::make_unique<Wire>()) {}

Connection::~Connection() {
  SetState(ConnectionState::Closed);
  server_.connections.erase(this);
}

template <class Step>
void Connection::Guarded(Step&& step) noexcept {
  try {
    step();
  } catch (const std::length_error&) {
    StepFailed(StepFailure::FieldTooLarge, "length error");
  } catch (const std::bad_alloc& e) {
    StepFailed(StepFailure::Exhausted, e.what());
  } catch (const std::system_error& e) {
    StepFailed(OutOfResources(e.code()) ? StepFailure::Exhausted : StepFailure::Internal, e.what());
  } catch (const std::exception& e) {
    StepFailed(StepFailure::Internal, e.what());
  } catch (...) {
    StepFailed(StepFailure::Internal, "unknown exception");
  }
}

// A failure while a request is read is the server's, not the request's, unless Beast could not hold
// a field: never a 400 for a request that may well be sound.
void Connection::StepFailed(StepFailure failure, const char* what) noexcept {
  if (failure == StepFailure::Exhausted) server_.NoteExhaustion(what);
  try {
    const bool reading = state_ == ConnectionState::ReadingHeader || state_ == ConnectionState::ReadingBody;
    if (reading && !wire_->response) {
      switch (failure) {
        case StepFailure::FieldTooLarge:
          return Refuse(431, "431 Request Header Fields Too Large");
        case StepFailure::Exhausted:
          return Refuse(503, "503 Service Unavailable");
        case StepFailure::Internal:
          return Refuse(500, "500 Internal Server Error");
      }
    }
  } catch (...) {  // no answer to be had: the connection ends
  }
  Close();
}

void Connection::SetState(ConnectionState state) {
  if (state_ == state) return;
  const bool was = InProgress(state_);
  const bool is = InProgress(state);
  if (state == ConnectionState::Closed && state_ != ConnectionState::Closed) --server_.open;
  state_ = state;
  since_ = std::chrono::steady_clock::now();
  if (was != is) server_.ChangeInProgress(is ? 1 : -1);
}

void Connection::Start() {
  ++server_.open;  // first: should the insertion throw, the destructor counts the connection closed
  server_.connections.insert(this);
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  if (ec) return Close();
  const auto peer = socket_.remote_endpoint(ec);
  if (!ec) {
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) address = address.to_v6().to_v4();
    remote_ = fmt::format("{}:{}", address.to_string(), peer.port());
  }
  // The first request's header time counts from the connection's start.
  BeginRequest();
  WaitReadable();
}

void Connection::Close() {
  if (state_ == ConnectionState::Closed) return;
  SetState(ConnectionState::Closed);
  StopTimer();
  boost::system::error_code ignored;
  socket_.shutdown(Tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // Released last: this may be the connection's final reference.
  auto keep = std::move(self_);
}

void Connection::ArmTimer(std::chrono::nanoseconds after) {
  const std::uint64_t generation = ++timerGeneration_;
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
    // The header did not arrive in time (cut off without an answer), or the linger time is over.
    if (!ec && generation == self->timerGeneration_) self->Close();
  });
}

void Connection::StopTimer() {
  ++timerGeneration_;
  timer_.cancel();
}

// Waiting costs no buffer: bytes are read only once they are there.
void Connection::WaitReadable() {
  socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (self->state_ == ConnectionState::Closed) return;
    if (ec) return self->Close();
    self->Guarded([&] { self->OnReadable(); });
  });
}

void Connection::OnReadable() {
  if (state_ == ConnectionState::Lingering) return Drain();
  if (state_ == ConnectionState::AwaitingRequest) {
    if (server_.closing) return Close();
    BeginRequest();
  }
  beast::flat_buffer& buffer = wire_->buffer;
  boost::system::error_code ec;
  const std::size_t got = socket_.read_some(buffer.prepare(kReadChunk), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return WaitReadable();
  if (ec) return Close();  // the peer left, mid-request or between requests
  buffer.commit(got);
  Parse();
}

void Connection::BeginRequest() {
  SetState(ConnectionState::ReadingHeader);
  headerBytes_ = 0;
  ArmTimer(server_.options.readHeaderTimeout);
  auto& parser = wire_->parser.emplace();
  parser.header_limit(static_cast<std::uint32_t>(server_.options.maxHeaderBytes));
  parser.body_limit(server_.options.maxBodyBytes);
}

// Feeds the buffered bytes to the parser until the request is complete or more bytes are needed.
void Connection::Parse() {
  beast::flat_buffer& buffer = wire_->buffer;
  auto& parser = *wire_->parser;
  while (buffer.size() > 0) {
    boost::system::error_code ec;
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    const bool readingHeader = state_ == ConnectionState::ReadingHeader;
    if (readingHeader) headerBytes_ += used;
    if (ec == bhttp::error::need_more) {
      if (readingHeader && headerBytes_ + buffer.size() > server_.options.maxHeaderBytes) {
        return RefuseOversizedHeader();
      }
      break;
    }
    if (ec) return RefuseUnreadable(ec);
    if (readingHeader && parser.is_header_done()) {
      if (headerBytes_ > server_.options.maxHeaderBytes) return RefuseOversizedHeader();
      StopTimer();
      SetState(ConnectionState::ReadingBody);
      if (!AcceptHeader()) return;
      if (!parser.is_done() && beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](const boost::system::error_code& wec, std::size_t) {
                            if (self->state_ == ConnectionState::Closed) return;
                            if (wec) return self->Close();
                            self->Guarded([&] { self->Parse(); });
                          });
        return;
      }
    }
    if (parser.is_done()) return Dispatch();
    if (used == 0) break;
  }
  WaitReadable();
}

// Checks that need the whole header; false when the request was refused.
bool Connection::AcceptHeader() {
  const WireRequest& wire = wire_->parser->get();
  if (wire.version() == 11) {
    const auto hosts = wire.equal_range(bhttp::field::host);
    const auto count = std::distance(hosts.first, hosts.second);
    if (count == 0) return Refuse(400, "400 Bad Request: missing required Host header"), false;
    if (count > 1) return Refuse(400, "400 Bad Request: too many Host headers"), false;
  }
  // Two framings at once is how requests are smuggled past a proxy: refused, never guessed.
  if (wire.count(bhttp::field::content_length) > 0 && wire.count(bhttp::field::transfer_encoding) > 0) {
    return Refuse(400, "400 Bad Request: both Content-Length and Transfer-Encoding"), false;
  }
  // A coding the parser does not undo would leave the body's bytes to be read as the next request.
  std::vector<std::string_view> codings;
  for (auto [it, end] = wire.equal_range(bhttp::field::transfer_encoding); it != end; ++it) {
    codings.emplace_back(it->value().data(), it->value().size());
  }
  switch (CheckTransferCoding(wire.version(), codings)) {
    case TransferCodingVerdict::Readable:
      return true;
    case TransferCodingVerdict::Malformed:
      return Refuse(400, "400 Bad Request: unsupported Transfer-Encoding"), false;
    case TransferCodingVerdict::NotImplemented:
      return Refuse(501, "501 Not Implemented: unsupported Transfer-Encoding"), false;
  }
  return true;
}

void Connection::Drain() {
  beast::flat_buffer& buffer = wire_->buffer;
  boost::system::error_code ec;
  const std::size_t got = socket_.read_some(buffer.prepare(kReadChunk), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return WaitReadable();
  if (ec) return Close();
  buffer.commit(got);
  buffer.consume(buffer.size());
  WaitReadable();
}

// A request that could not be read: a peer that left quietly is let go, a malformed one is told.
void Connection::RefuseUnreadable(const boost::system::error_code& ec) {
  if (PeerLeft(ec)) return Close();
  if (ec == bhttp::error::header_limit) return RefuseOversizedHeader();
  if (ec == bhttp::error::body_limit) return Refuse(413, "413 Request Entity Too Large");
  if (ec == bhttp::error::bad_version && NamesAnotherVersion()) return Refuse(505, "505 HTTP Version Not Supported");
  Refuse(400, "400 Bad Request");
}

// Beast applies its header limit to the request line and to the fields separately, and to the
// fields only as far as one call sees them: the limit on the whole header is kept here.
void Connection::RefuseOversizedHeader() {
  if (headerBytes_ == 0) return Refuse(414, "414 URI Too Long");
  Refuse(431, "431 Request Header Fields Too Large");
}

// Whether the unread request line ends in a well-formed version other than 1.0 and 1.1, which
// is unsupported rather than malformed.
bool Connection::NamesAnotherVersion() const {
  const auto data = wire_->buffer.data();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
  if (line.size() < 9) return false;
  const std::string_view version = line.substr(line.size() - 9);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.starts_with(" HTTP/") && digit(version[6]) && version[7] == '.' && digit(version[8]);
}

// The server's own answer to a request it cannot serve; the connection closes after it.
void Connection::Refuse(int status, std::string_view text) {
  StopTimer();
  keepAlive_ = false;
  head_ = false;
  version_ = 11;
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.body.assign(text);
  WriteResponse(std::move(response));
}

void Connection::Dispatch() {
  WireRequest wire = wire_->parser->release();
  wire_->parser.reset();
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

  // Shared by the handler thread and this connection; handed back to the I/O thread by copying the
  // pointer alone, which cannot fail for want of memory.
  struct Exchange {
    std::weak_ptr<Connection> connection;
    Server::Impl* server;
    Request request;
    Response response;
  };
  auto exchange = std::make_shared<Exchange>(Exchange{weak_from_this(), &server_, std::move(request), {}});
  SetState(ConnectionState::Handling);
  self_ = shared_from_this();
  bool queued = false;
  try {
    queued = server_.workers.Run([exchange] {
      Server::Impl& server = *exchange->server;
      RunHandler(server, exchange->request, exchange->response);
      PostPersistently(
          server.io,
          [exchange] {
            if (auto connection = exchange->connection.lock()) connection->Answer(std::move(exchange->response));
          },
          [&server] { return server.workers.Stopping(); });
    });
  } catch (const std::exception& e) {
    server_.NoteExhaustion(e.what());
  }
  if (!queued) {
    // No handler thread at all (the pool has logged why): answered at once rather than never.
    self_.reset();
    Refuse(503, "503 Service Unavailable");
  }
}

void Connection::Answer(Response response) {
  auto keep = std::move(self_);
  if (state_ != ConnectionState::Handling) return;
  if (server_.closing) keepAlive_ = false;
  Guarded([&] { WriteResponse(std::move(response)); });
}

void Connection::WriteResponse(Response response) {
  if (response.status < 100 || response.status > 999) response.status = 500;
  SetState(ConnectionState::Writing);
  WireResponse& wire = wire_->response.emplace(static_cast<bhttp::status>(response.status), version_);
  for (const auto& [name, value] : response.headers.Fields()) wire.insert(name, value);
  if (!response.headers.Has("Date")) {
    const std::string_view date = HttpDate();
    wire.set(bhttp::field::date, beast::string_view(date.data(), date.size()));
  }
  const bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
  if (response.source && !bodyless) return WriteStreamed(std::move(response));
  if (!bodyless) wire.content_length(response.body.size());
  if (!head_ && !bodyless) wire.body() = std::move(response.body);
  wire.keep_alive(keepAlive_);
  bhttp::async_write(socket_, wire, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    self->OnWritten(ec);
  });
}

// The header, then each piece as it is made: the whole body never exists at once.
void Connection::WriteStreamed(Response response) {
  WireResponse& wire = *wire_->response;
  chunked_ = version_ >= 11;
  // Without chunks an HTTP/1.0 client knows the body's end by the connection's close.
  if (!chunked_) keepAlive_ = false;
  wire.chunked(chunked_);
  wire.keep_alive(keepAlive_);
  if (!head_) {
    stream_ = std::make_shared<Stream>();
    stream_->source = std::move(response.source);
    stream_->piece = std::move(response.body);
  }
  auto& header = wire_->header.emplace(wire);
  bhttp::async_write_header(socket_, header,
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              self->wire_->header.reset();
                              if (self->state_ == ConnectionState::Closed) return;
                              if (ec || !self->stream_) {
                                self->stream_.reset();
                                return self->OnWritten(ec);
                              }
                              self->Guarded([&] { self->WritePiece(); });
                            });
}

void Connection::WritePiece() {
  Stream& stream = *stream_;
  if (stream.piece.empty() && stream.more) return MakePiece();
  std::array<asio::const_buffer, 4> buffers;  // the unused ones stay empty
  std::size_t used = 0;
  if (!stream.piece.empty()) {
    if (chunked_) {
      const auto size = fmt::format_to_n(wire_->chunkSize, sizeof wire_->chunkSize, "{:x}\r\n", stream.piece.size());
      buffers[used++] = asio::buffer(wire_->chunkSize, size.size);
    }
    buffers[used++] = asio::buffer(stream.piece);
    if (chunked_) buffers[used++] = asio::buffer(kCrlf.data(), kCrlf.size());
  }
  if (chunked_ && !stream.more) buffers[used++] = asio::buffer(kLastChunk.data(), kLastChunk.size());
  asio::async_write(socket_, buffers, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    if (self->state_ == ConnectionState::Closed) return;
    if (ec || !self->stream_->more) {
      self->stream_.reset();
      return self->OnWritten(ec);
    }
    self->Guarded([&] { self->MakePiece(); });
  });
}

void Connection::NextPiece(Stream& stream) noexcept {
  stream.piece.clear();
  try {
    auto more = stream.source->Next(stream.piece);
    if (more) {
      stream.more = *more;
    } else {
      stream.failure = std::move(more.error());
    }
  } catch (const std::exception& e) {
    stream.failure = Error(e.what());
  } catch (...) {
    stream.failure = Error("unknown exception");
  }
}

// On a handler thread, as the first piece was: it may wait for locks and take time. The
// connection is held meanwhile, as while its handler runs.
void Connection::MakePiece() {
  if (stream_->source->Quick()) {
    NextPiece(*stream_);
    return OnPiece();
  }
  self_ = shared_from_this();
  bool queued = false;
  try {
    queued = server_.workers.Run([weak = weak_from_this(), server = &server_, stream = stream_] {
      NextPiece(*stream);
      PostPersistently(
          server->io,
          [weak] {
            if (auto connection = weak.lock()) connection->OnPiece();
          },
          [server] { return server->workers.Stopping(); });
    });
  } catch (const std::exception& e) {
    server_.NoteExhaustion(e.what());
  }
  if (!queued) {
    self_.reset();
    Abort();  // cut short, so that the client cannot take the pieces it has for the whole
  }
}

void Connection::OnPiece() {
  auto keep = std::move(self_);
  if (state_ != ConnectionState::Writing || !stream_) return;
  if (stream_->failure) {
    LOG_ERROR("http: answer to {} cut short: {}", remote_, stream_->failure->Text());
    return Abort();
  }
  Guarded([&] { WritePiece(); });
}

// Ends the connection with a reset rather than an orderly close, so that a client reading up to
// the close (HTTP/1.0) sees a failure too, not a body that merely looks complete.
void Connection::Abort() {
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
  Close();
}

void Connection::OnWritten(const boost::system::error_code& ec) {
  wire_->response.reset();
  if (state_ == ConnectionState::Closed) return;
  if (ec) return Close();
  Guarded([&] { AfterAnswer(); });
}

void Connection::AfterAnswer() {
  if (!keepAlive_) {
    // Send side first, the rest once the peer is done or the linger time is over.
    SetState(ConnectionState::Lingering);
    boost::system::error_code ignored;
    socket_.shutdown(Tcp::socket::shutdown_send, ignored);
    ArmTimer(kLingerTime);
    return Drain();
  }
  if (server_.closing) return Close();
  SetState(ConnectionState::AwaitingRequest);
  // A pipelined request may already be waiting in the buffer.
  if (wire_->buffer.size() > 0) {
    BeginRequest();
    return Parse();
  }
  WaitReadable();
}

}  // namespace rw::http
