#include "server/client_connection.h"

#include "server/http_response.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace vesmiro::server {

namespace {

// After the answer, bytes the peer sent beyond the request are read and dropped for at most
// this long and this much, so closing does not turn into a reset that could destroy the answer
// in the peer's receive buffer (RFC 9112 §9.6 on closing with unread data).
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kMaxDrainBytes = 1 << 20;

// Pieces of an answer handed to the kernel in one call; answers have at most a few.
constexpr std::size_t kMaxPiecesPerSend = 8;

}  // namespace

ClientConnection::ClientConnection(ConnectionHost& host, std::weak_ptr<ConnectionHost> alive,
                                   support::UniqueFd fd, asio::ip::tcp protocol, bool lan,
                                   std::uint64_t id, BodyTimeouts bodyTimeouts)
    : host_(host),
      alive_(std::move(alive)),
      fd_(std::move(fd)),
      protocol_(protocol),
      lan_(lan),
      id_(id),
      bodyTimeouts_(bodyTimeouts) {
  reader_.admitWith([this](std::string_view headerText) { return admit(headerText); });
}

ClientConnection::~ClientConnection() {
  // The descriptor is ours to close, also when the server goes away without closing us first;
  // the event loop only gives it back.
  if (socket_) {
    std::error_code ignored;
    socket_->release(ignored);
  }
}

void ClientConnection::send(std::string bytes) {
  onQueue([bytes = std::move(bytes)](ClientConnection& self) mutable {
    self.write(std::move(bytes), {});
  });
}

void ClientConnection::sendPieces(std::vector<std::string> pieces) {
  if (pieces.empty()) pieces.emplace_back();
  onQueue([pieces = std::move(pieces)](ClientConnection& self) mutable {
    std::string first = std::move(pieces.front());
    pieces.erase(pieces.begin());
    self.write(std::move(first), std::move(pieces));
  });
}

void ClientConnection::cancel() {
  onQueue([](ClientConnection& self) { self.close(); });
}

// Handlers that answer later do so from their own queues; the socket lives on the server's.
// Work on the server queue uses the host directly: the queue stops before the host goes away,
// so no callback of it can outlive the host. Other threads must ask first.
template <typename Work>
void ClientConnection::onQueue(Work work) {
  if (host_.queue().isCurrent()) {
    work(*this);
    return;
  }
  auto alive = alive_.lock();
  if (!alive) return;
  alive->queue().post(
      [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
}

void ClientConnection::start() { received(kHeaderReceiveSize, {}); }

void ClientConnection::limitLanLife(asio::ip::address peer, std::chrono::milliseconds headerTime,
                                    std::chrono::milliseconds lifetime) {
  inLanSet_ = true;
  peer_ = peer;
  lifeEnd_ = std::chrono::steady_clock::now() + lifetime;
  lifeTimer_.emplace(host_.queue().context(), std::min(headerTime, lifetime));
  watchLanLife();
}

// One receive without blocking: the byte count (0 at the end of the stream, with `error` set to
// eof), or none when nothing is there yet.
std::optional<std::size_t> ClientConnection::receiveNow(char* into, std::size_t maximum,
                                                        std::error_code& error) {
  for (;;) {
    ssize_t count = ::recv(fd_.get(), into, maximum, MSG_DONTWAIT);
    if (count > 0) return static_cast<std::size_t>(count);
    if (count == 0) {
      error = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    error = std::error_code(errno, asio::system_category());
    return 0;
  }
}

// The descriptor joins the queue's event loop only when the connection has to wait for it:
// most requests are read and answered at once, and registering costs two system calls.
asio::ip::tcp::socket& ClientConnection::watched() {
  if (!socket_) {
    socket_.emplace(host_.queue().context());
    std::error_code error;
    socket_->assign(protocol_, fd_.get(), error);
  }
  return *socket_;
}

void ClientConnection::receive(std::size_t maximum) {
  watched().async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this(), maximum](const std::error_code& waitError) {
                         if (self->closed_) return;
                         self->received(maximum, waitError);
                       });
}

// An allocation that fails while a request is read or answered costs that request, not the
// program: the peer hears 503 and the server goes on serving the others.
void ClientConnection::received(std::size_t maximum, std::error_code error) {
  try {
    receiveAndStep(maximum, error);
  } catch (const std::bad_alloc&) {
    answerOutOfMemory();
  }
}

void ClientConnection::answerOutOfMemory() {
  if (closed_) return;
  if (writing_) return close();
  try {
    sendTextAnswer(*this, 503, "");
  } catch (const std::bad_alloc&) {
    close();
  }
}

// The header decides, before any of the body is held, whether the request goes on and how much
// body it may bring.
std::optional<std::int64_t> ClientConnection::admit(std::string_view headerText) {
  auto allowed = host_.admit(*this, headerText);
  if (allowed && lan_) lanHeaderText_ = std::string(headerText);
  return allowed;
}

void ClientConnection::receiveAndStep(std::size_t maximum, std::error_code error) {
  auto& buffer = host_.receiveBuffer();
  // A body is received straight into its own buffer; only the header passes the shared one.
  std::span<char> bodySpace = reader_.bodySpace();
  const bool inPlace = !bodySpace.empty();
  char* into = buffer.data();
  if (inPlace) {
    into = bodySpace.data();
    maximum = std::min(maximum, bodySpace.size());
  } else if (buffer.size() < maximum) {
    buffer.resize(maximum);
    into = buffer.data();
  }
  std::size_t count = 0;
  if (!error) {
    auto got = receiveNow(into, maximum, error);
    if (!got) {
      receive(maximum);
      return;
    }
    count = *got;
  }
  // End of stream and errors both mean that nothing more will come.
  bool finished = static_cast<bool>(error);
  if (inPlace) lastArrival_ = std::chrono::steady_clock::now();
  auto step = inPlace ? reader_.bodyReceived(count, finished)
                      : reader_.receive(std::string_view(into, count), finished);
  if (reader_.headerComplete() && waitingForHeader_) {
    waitingForHeader_ = false;
    host_.headerArrived(*this);
  }
  if (auto* more = std::get_if<RequestReader::ReceiveMore>(&step)) {
    if (reader_.headerComplete() && !bodyStarted_) startBody();
    receive(more->maximum);
  } else if (std::holds_alternative<RequestReader::Close>(step)) {
    close();
  } else if (auto* reject = std::get_if<RequestReader::Reject>(&step)) {
    sendTextAnswer(*this, reject->status, "");
  } else if (auto* complete = std::get_if<RequestReader::Complete>(&step)) {
    if (bodyTimer_) bodyTimer_->cancel();
    // From here the request is the router's: it no longer counts against the LAN limits.
    leaveLan();
    host_.route(shared_from_this(), std::move(complete->headerText), std::move(complete->body),
                std::move(bodyCheck_));
  }
  // Answered: the admission has sent its answer, and the body is not read.
}

// The header is in and the body is still to come.
void ClientConnection::startBody() {
  bodyStarted_ = true;
  // An admitted upload is checked while it arrives, so a large one needs no second pass once it
  // is complete.
  if (!lanHeaderText_.empty()) {
    bodyCheck_ = host_.checkBody(lanHeaderText_);
    lanHeaderText_ = std::string();
    if (bodyCheck_)
      reader_.watchBody(
          [check = bodyCheck_.get()](std::string_view piece) { check->arrived(piece); });
  }
  auto now = std::chrono::steady_clock::now();
  lastArrival_ = now;
  bodyDeadline_ = now + bodyTimeouts_.total;
  bodyTimer_.emplace(host_.queue().context());
  armBodyTimer();
}

// A body must keep coming and must come whole in time, or its connection is cut: otherwise a
// peer could hold its buffer and its slot for as long as it likes by sending a byte now and
// then. One timer per body, moved on only when it fires, so receiving costs no timer call.
void ClientConnection::armBodyTimer() {
  bodyTimer_->expires_at(std::min(lastArrival_ + bodyTimeouts_.idle, bodyDeadline_));
  bodyTimer_->async_wait([self = shared_from_this()](const std::error_code& timerError) {
    if (timerError || self->closed_) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= self->bodyDeadline_ || now - self->lastArrival_ >= self->bodyTimeouts_.idle)
      return self->close();
    self->armBodyTimer();
  });
}

// A LAN connection first has a short time for its header, then the rest of its life for the
// whole upload.
void ClientConnection::watchLanLife() {
  lifeTimer_->async_wait([weak = weak_from_this()](const std::error_code& error) {
    auto alive = weak.lock();
    if (error || !alive || !alive->inLanSet_) return;
    if (alive->waitingForHeader_ || std::chrono::steady_clock::now() >= alive->lifeEnd_)
      return alive->close();
    alive->lifeTimer_->expires_at(alive->lifeEnd_);
    alive->watchLanLife();
  });
}

void ClientConnection::leaveLan() {
  if (!inLanSet_) return;
  inLanSet_ = false;
  host_.leftLan(*this);
  if (lifeTimer_) lifeTimer_->cancel();
}

void ClientConnection::write(std::string bytes, std::vector<std::string> pieces) {
  if (closed_ || writing_) return;
  writing_ = true;
  outgoing_ = std::move(bytes);
  morePieces_ = std::move(pieces);
  pump();
}

// Piece `index` of the answer: `outgoing_`, then `morePieces_`.
const std::string& ClientConnection::pieceAt(std::size_t index) const {
  return index == 0 ? outgoing_ : morePieces_[index - 1];
}

// Sends what is left of the answer for as long as the socket takes it; when it is full, waits
// until it can take more. Nearly every answer goes out in the first call.
void ClientConnection::pump() {
  std::size_t pieceCount = 1 + morePieces_.size();
  for (;;) {
    while (piece_ < pieceCount && sent_ == pieceAt(piece_).size()) {
      ++piece_;
      sent_ = 0;
    }
    if (piece_ == pieceCount) break;
    iovec vectors[kMaxPiecesPerSend];
    int used = 0;
    for (std::size_t index = piece_; index < pieceCount && used < int(kMaxPiecesPerSend); ++index) {
      const std::string& bytes = pieceAt(index);
      std::size_t skip = index == piece_ ? sent_ : 0;
      vectors[used++] = {const_cast<char*>(bytes.data()) + skip, bytes.size() - skip};
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<std::size_t>(used);
    ssize_t written = ::sendmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? waitUntilWritable() : close();
    }
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      std::size_t rest = pieceAt(piece_).size() - sent_;
      std::size_t taken = std::min(rest, left);
      sent_ += taken;
      left -= taken;
      if (sent_ == pieceAt(piece_).size()) {
        ++piece_;
        sent_ = 0;
      }
    }
  }
  finishAfterSend();
}

void ClientConnection::waitUntilWritable() {
  watched().async_wait(asio::socket_base::wait_write,
                       [self = shared_from_this()](const std::error_code& error) {
                         if (self->closed_) return;
                         if (error)
                           self->close();
                         else
                           self->pump();
                       });
}

void ClientConnection::finishAfterSend() {
  if (closed_) return;
  // Released at once: a delivered scan is large.
  outgoing_ = std::string();
  morePieces_ = {};
  int unread = 0;
  if (::ioctl(fd_.get(), FIONREAD, &unread) != 0 || unread == 0) {
    close();
    return;
  }
  ::shutdown(fd_.get(), SHUT_WR);
  drainTimer_.emplace(host_.queue().context(), kDrainTime);
  drainTimer_->async_wait([self = shared_from_this()](const std::error_code& timerError) {
    if (!timerError) self->close();
  });
  drain();
}

void ClientConnection::drain() {
  watched().async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const std::error_code& waitError) {
                         if (self->closed_) return;
                         if (waitError) return self->close();
                         auto& buffer = self->host_.receiveBuffer();
                         if (buffer.empty()) buffer.resize(kHeaderReceiveSize);
                         std::error_code error;
                         auto got = self->receiveNow(buffer.data(), buffer.size(), error);
                         self->drained_ += got.value_or(0);
                         if (error || self->drained_ > kMaxDrainBytes)
                           self->close();
                         else
                           self->drain();
                       });
}

void ClientConnection::close() {
  if (closed_) return;
  closed_ = true;
  waitingForHeader_ = false;
  leaveLan();
  if (drainTimer_) drainTimer_->cancel();
  if (bodyTimer_) bodyTimer_->cancel();
  host_.closed(*this);
  // The event loop lets go of the descriptor before it is closed, so it never watches a number
  // that the system may already have given to another file.
  if (socket_) {
    std::error_code ignored;
    socket_->release(ignored);
  }
  fd_.reset();
}

}  // namespace vesmiro::server
