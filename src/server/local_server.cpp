#include "server/local_server.h"

#include "platform/defaults.h"
#include "platform/main_queue.h"
#include "server/http_request.h"
#include "server/http_response.h"
#include "server/lan_peer.h"
#include "support/text.h"

#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vesmiro::server {

namespace {

constexpr std::string_view kServerPortKey = "ServerPort";

// After the answer, bytes the peer sent beyond the request are read and dropped for at most
// this long and this much, so closing does not turn into a reset that could destroy the answer
// in the peer's receive buffer (RFC 9112 §9.6 on closing with unread data).
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kMaxDrainBytes = 1 << 20;

// Connections taken from the backlog in one wake-up of a listener.
constexpr int kAcceptBatch = 64;

// Pieces of an answer handed to the kernel in one call; answers have at most a few.
constexpr std::size_t kMaxPiecesPerSend = 8;

constexpr std::string_view kHeaderTerminator = "\r\n\r\n";

// Accept errors that say nothing about the listener itself: the peer gave up, or the process
// ran out of descriptors or memory for a moment. The listener goes on accepting.
bool isTransientAcceptError(const std::error_code& error) {
  // Asio reports system errors in its own category, which does not compare equal to std::errc.
  if (error.category() != asio::system_category()) return false;
  switch (error.value()) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string rememberedPortTakenText(std::int64_t storedPort) {
  return "Vesmiro läuft bereits in einem anderen Fenster oder Programm, oder ein anderes Programm "
         "belegt den Anschluss " +
         std::to_string(storedPort) + ". Bitte das andere Vesmiro schließen und erneut versuchen.";
}

std::string ipv6PortTakenText(std::uint16_t port) {
  return "Ein anderes Programm belegt den Anschluss " + std::to_string(port) +
         " dieses Computers. Bitte es beenden und erneut versuchen.";
}

struct LocalServer::Listener {
  Listener(asio::io_context& context, std::uint16_t port, asio::ip::tcp protocol, bool lan = false)
      : acceptor(context), port(port), protocol(protocol), lan(lan) {}
  asio::ip::tcp::acceptor acceptor;
  std::uint16_t port;
  asio::ip::tcp protocol;
  bool lan;  // the listener for phone uploads, on all interfaces
};

namespace {

// Sockets are made close-on-exec from the start: the web view's helper processes are spawned
// while the server runs and must not inherit its listeners, or a port would stay taken after
// the server closed it.
void openListener(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol,
                  std::error_code& error) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::error_code(errno, asio::system_category());
    return;
  }
  acceptor.assign(protocol, fd, error);
  if (error) ::close(fd);
}

// Every listener binds with address reuse. The server closes its connections itself, so each
// answered request leaves a socket in TIME_WAIT on the listener's port for a minute; without
// reuse a program started again within that minute could not bind and would take its own old
// connections for another program. Reuse does not let a bind through past a socket that really
// listens there (Linux refuses that unless both sides ask for SO_REUSEPORT), so "address in use"
// after this still means another program holds the port.
void bindAndListen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint,
                   std::error_code& error) {
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
}

}  // namespace

// One accepted connection and its chain of receive callbacks, all on the server queue.
struct LocalServer::ClientConnection final : Connection,
                                             std::enable_shared_from_this<ClientConnection> {
  ClientConnection(LocalServer& owner, int fd, asio::ip::tcp protocol, bool lan)
      : fd(fd), protocol(protocol), owner(owner), weakOwner(owner.weak_from_this()), lan(lan) {
    reader.admitWith([this](std::string_view headerText) { return admit(headerText); });
  }

  void send(std::string bytes) override {
    onQueue([bytes = std::move(bytes)](ClientConnection& self, LocalServer&) mutable {
      self.write(std::move(bytes), {});
    });
  }

  void sendPieces(std::vector<std::string> pieces) override {
    if (pieces.empty()) pieces.emplace_back();
    onQueue([pieces = std::move(pieces)](ClientConnection& self, LocalServer&) mutable {
      std::string first = std::move(pieces.front());
      pieces.erase(pieces.begin());
      self.write(std::move(first), std::move(pieces));
    });
  }

  void cancel() override {
    onQueue([](ClientConnection& self, LocalServer& owner) { self.close(owner); });
  }

  // Handlers that answer later do so from their own queues; the socket lives on the server's.
  // Work on the server queue uses the owner directly: the queue stops before the server goes
  // away, so no callback of it can outlive the server. Other threads must ask first.
  template <typename Work>
  void onQueue(Work work) {
    if (owner.queue_.isCurrent()) {
      work(*this, owner);
      return;
    }
    auto alive = weakOwner.lock();
    if (!alive) return;
    alive->queue_.post([self = shared_from_this(), work = std::move(work)]() mutable {
      work(*self, self->owner);
    });
  }

  // One receive without blocking: the byte count (0 at the end of the stream, with `error` set
  // to eof), or none when nothing is there yet.
  std::optional<std::size_t> receiveNow(char* into, std::size_t maximum, std::error_code& error) {
    for (;;) {
      ssize_t count = ::recv(fd, into, maximum, MSG_DONTWAIT);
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
  asio::ip::tcp::socket& watched() {
    if (!socket) {
      socket.emplace(owner.queue_.context());
      std::error_code error;
      socket->assign(protocol, fd, error);
      if (error) socket->close(error);
    }
    return *socket;
  }

  void receive(std::size_t maximum) {
    watched().async_wait(asio::socket_base::wait_read,
                         [self = shared_from_this(), maximum](const std::error_code& waitError) {
                           if (self->closed) return;
                           self->received(self->owner, maximum, waitError);
                         });
  }

  // An allocation that fails while a request is read or answered costs that request, not the
  // program: the peer hears 503 and the server goes on serving the others.
  void received(LocalServer& owner, std::size_t maximum, std::error_code error) {
    try {
      receiveAndStep(owner, maximum, error);
    } catch (const std::bad_alloc&) {
      answerOutOfMemory(owner);
    }
  }

  void answerOutOfMemory(LocalServer& owner) {
    if (closed) return;
    if (writing) return close(owner);
    try {
      sendTextAnswer(*this, 503, "");
    } catch (const std::bad_alloc&) {
      close(owner);
    }
  }

  // The header decides, before any of the body is held, whether the request goes on and how
  // much body it may bring: loopback requests by the router's checks, LAN requests by the
  // upload's own rules.
  std::optional<std::int64_t> admit(std::string_view headerText) {
    if (!lan) return owner.router_.admit(*this, headerText, owner.port_);
    auto allowed = owner.admitLan(*this, headerText);
    if (allowed && owner.dependencies_.lanRoutes) lanHeaderText = std::string(headerText);
    return allowed;
  }

  void receiveAndStep(LocalServer& owner, std::size_t maximum, std::error_code error) {
    auto& buffer = owner.receiveBuffer_;
    // A body is received straight into its own buffer; only the header passes the shared one.
    std::span<char> bodySpace = reader.bodySpace();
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
    if (inPlace) lastArrival = std::chrono::steady_clock::now();
    auto step = inPlace ? reader.bodyReceived(count, finished)
                        : reader.receive(std::string_view(into, count), finished);
    if (reader.headerComplete() && waitingForHeader) {
      waitingForHeader = false;
      owner.waitingForHeader_.erase(id);
    }
    if (auto* more = std::get_if<RequestReader::ReceiveMore>(&step)) {
      if (reader.headerComplete() && !bodyStarted) startBody(owner);
      receive(more->maximum);
    } else if (std::holds_alternative<RequestReader::Close>(step)) {
      close(owner);
    } else if (auto* reject = std::get_if<RequestReader::Reject>(&step)) {
      sendTextAnswer(*this, reject->status, "");
    } else if (auto* complete = std::get_if<RequestReader::Complete>(&step)) {
      if (bodyTimer) bodyTimer->cancel();
      Arrival arrival = Arrival::loopback;
      if (lan) {
        // From here the request is the router's: it no longer counts against the LAN limit.
        leaveLan(owner);
        arrival = Arrival::lan;
      }
      owner.router_.route(shared_from_this(), std::move(complete->headerText),
                          std::move(complete->body), owner.port_, arrival, std::move(bodyCheck));
    }
    // Answered: the admission has sent its answer, and the body is not read.
  }

  // The header is in and the body is still to come.
  void startBody(LocalServer& owner) {
    bodyStarted = true;
    // An admitted upload is checked while it arrives, so a large one needs no second pass once
    // it is complete.
    if (!lanHeaderText.empty()) {
      bodyCheck = owner.dependencies_.lanRoutes->checkBody(lanHeaderText);
      lanHeaderText = std::string();
      if (bodyCheck)
        reader.watchBody(
            [check = bodyCheck.get()](std::string_view piece) { check->arrived(piece); });
    }
    auto now = std::chrono::steady_clock::now();
    lastArrival = now;
    bodyDeadline = now + owner.options_.bodyTotalTimeout;
    bodyTimer.emplace(owner.queue_.context());
    armBodyTimer(owner);
  }

  // A body must keep coming and must come whole in time, or its connection is cut: otherwise a
  // peer could hold its buffer and its slot for as long as it likes by sending a byte now and
  // then. One timer per body, moved on only when it fires, so receiving costs no timer call.
  void armBodyTimer(LocalServer& owner) {
    bodyTimer->expires_at(std::min(lastArrival + owner.options_.bodyIdleTimeout, bodyDeadline));
    bodyTimer->async_wait([self = shared_from_this()](const std::error_code& timerError) {
      if (timerError || self->closed) return;
      auto now = std::chrono::steady_clock::now();
      const auto& options = self->owner.options_;
      if (now >= self->bodyDeadline || now - self->lastArrival >= options.bodyIdleTimeout)
        return self->close(self->owner);
      self->armBodyTimer(self->owner);
    });
  }

  // A LAN connection first has a short time for its header, then the rest of its life for the
  // whole upload.
  void watchLanLife() {
    lifeTimer->async_wait([weak = weak_from_this()](const std::error_code& error) {
      auto alive = weak.lock();
      if (error || !alive || !alive->inLanSet) return;
      if (alive->waitingForHeader || std::chrono::steady_clock::now() >= alive->lifeEnd)
        return alive->close(alive->owner);
      alive->lifeTimer->expires_at(alive->lifeEnd);
      alive->watchLanLife();
    });
  }

  void leaveLan(LocalServer& owner) {
    if (!inLanSet) return;
    inLanSet = false;
    owner.lanConnections_.erase(id);
    if (lifeTimer) lifeTimer->cancel();
  }

  void write(std::string bytes, std::vector<std::string> pieces) {
    if (closed || writing) return;
    writing = true;
    outgoing = std::move(bytes);
    morePieces = std::move(pieces);
    pump();
  }

  // Piece `index` of the answer: `outgoing`, then `morePieces`.
  [[nodiscard]] const std::string& pieceAt(std::size_t index) const {
    return index == 0 ? outgoing : morePieces[index - 1];
  }

  // Sends what is left of the answer for as long as the socket takes it; when it is full,
  // waits until it can take more. Nearly every answer goes out in the first call.
  void pump() {
    std::size_t pieceCount = 1 + morePieces.size();
    for (;;) {
      while (piece < pieceCount && sent == pieceAt(piece).size()) {
        ++piece;
        sent = 0;
      }
      if (piece == pieceCount) break;
      iovec vectors[kMaxPiecesPerSend];
      int used = 0;
      for (std::size_t index = piece; index < pieceCount && used < int(kMaxPiecesPerSend);
           ++index) {
        const std::string& bytes = pieceAt(index);
        std::size_t skip = index == piece ? sent : 0;
        vectors[used++] = {const_cast<char*>(bytes.data()) + skip, bytes.size() - skip};
      }
      msghdr message{};
      message.msg_iov = vectors;
      message.msg_iovlen = static_cast<std::size_t>(used);
      ssize_t written = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? waitUntilWritable() : close(owner);
      }
      for (auto left = static_cast<std::size_t>(written); left > 0;) {
        std::size_t rest = pieceAt(piece).size() - sent;
        std::size_t taken = std::min(rest, left);
        sent += taken;
        left -= taken;
        if (sent == pieceAt(piece).size()) {
          ++piece;
          sent = 0;
        }
      }
    }
    finishAfterSend();
  }

  void waitUntilWritable() {
    watched().async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](const std::error_code& error) {
                           if (self->closed) return;
                           if (error)
                             self->close(self->owner);
                           else
                             self->pump();
                         });
  }

  void finishAfterSend() {
    if (closed) return;
    // Released at once: a delivered scan is large.
    outgoing = std::string();
    morePieces = {};
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) {
      close(owner);
      return;
    }
    ::shutdown(fd, SHUT_WR);
    drainTimer.emplace(owner.queue_.context(), kDrainTime);
    drainTimer->async_wait([self = shared_from_this()](const std::error_code& timerError) {
      if (!timerError) self->close(self->owner);
    });
    drain();
  }

  void drain() {
    watched().async_wait(asio::socket_base::wait_read,
                         [self = shared_from_this()](const std::error_code& waitError) {
                           if (self->closed) return;
                           if (waitError) {
                             self->close(self->owner);
                             return;
                           }
                           auto& buffer = self->owner.receiveBuffer_;
                           if (buffer.empty()) buffer.resize(kHeaderReceiveSize);
                           std::error_code error;
                           auto got = self->receiveNow(buffer.data(), buffer.size(), error);
                           self->drained += got.value_or(0);
                           if (error || self->drained > kMaxDrainBytes)
                             self->close(self->owner);
                           else
                             self->drain();
                         });
  }

  void close(LocalServer& owner) {
    if (closed) return;
    closed = true;
    if (waitingForHeader) {
      waitingForHeader = false;
      owner.waitingForHeader_.erase(id);
    }
    leaveLan(owner);
    if (drainTimer) drainTimer->cancel();
    if (bodyTimer) bodyTimer->cancel();
    if (counted) {
      counted = false;
      --owner.loopbackConnections_;
    }
    std::error_code ignored;
    if (socket)
      socket->close(ignored);
    else
      ::close(fd);
  }

  ~ClientConnection() override {
    // A connection dropped without closing (the server is going away) still owns its
    // descriptor unless the event loop took it over.
    if (!closed && !socket) ::close(fd);
  }

  int fd;
  asio::ip::tcp protocol;
  std::optional<asio::ip::tcp::socket> socket;  // once the connection had to wait
  std::optional<asio::steady_timer> drainTimer;
  LocalServer& owner;
  std::weak_ptr<LocalServer> weakOwner;
  RequestReader reader;
  std::string outgoing;
  std::vector<std::string> morePieces;   // the rest of an answer sent in pieces
  std::size_t piece = 0;                 // the piece being sent
  std::size_t sent = 0;                  // bytes of that piece sent
  bool lan;                              // came in through the LAN listener
  bool inLanSet = false;                 // counted in `lanConnections_`
  std::string lanHeaderText;             // of an admitted upload, until its body check is made
  std::unique_ptr<BodyCheck> bodyCheck;  // follows an admitted LAN body while it arrives
  bool bodyStarted = false;
  std::optional<asio::steady_timer> bodyTimer;  // cuts off a body that stalls or takes too long
  std::chrono::steady_clock::time_point lastArrival;
  std::chrono::steady_clock::time_point bodyDeadline;
  bool counted = false;                         // counted in `loopbackConnections_`
  std::optional<asio::steady_timer> lifeTimer;  // ends a LAN connection that lives too long
  std::chrono::steady_clock::time_point lifeEnd;
  asio::ip::address peer;  // of a LAN connection
  std::size_t drained = 0;
  std::uint64_t id = 0;  // names the connection in the header deadlines
  bool waitingForHeader = true;
  bool writing = false;
  bool closed = false;
};

std::shared_ptr<LocalServer> LocalServer::create(std::filesystem::path webRoot,
                                                 LocalServerDependencies dependencies,
                                                 LocalServerOptions options) {
  return std::shared_ptr<LocalServer>(
      new LocalServer(std::move(webRoot), std::move(dependencies), std::move(options)));
}

namespace {

std::filesystem::path standardisedRoot(const std::filesystem::path& webRoot) {
  std::error_code error;
  auto root = std::filesystem::absolute(webRoot, error).lexically_normal();
  // A trailing "/" would make the containment check of every request path ask for "//".
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

LocalServer::LocalServer(std::filesystem::path webRoot, LocalServerDependencies dependencies,
                         LocalServerOptions options)
    : dependencies_(std::move(dependencies)),
      options_(std::move(options)),
      root_(standardisedRoot(webRoot)),
      router_(root_, dependencies_.apiHandlers, dependencies_.lanRoutes) {}

LocalServer::~LocalServer() {
  // Stop the queue first: its callbacks use the members below.
  queue_.shutdown();
}

void LocalServer::start() {
  if (listenerExists_ || baseURL_) return;
  if (dependencies_.pruneBackups) dependencies_.pruneBackups();
  // Work on the server queue refers to the server directly: the queue is stopped and joined
  // before the server's members go away, so none of it can run on a gone server, and the
  // queue's thread never holds the last reference (which would destroy the server under it).
  queue_.post([this] {
    if (listener_) return;
    if (!dependencies_.checkWebContent) {
      bind();
      return;
    }
    dependencies_.checkWebContent([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->queue_.post([raw = self.get()] { raw->bind(); });
    });
  });
}

void LocalServer::retry() {
  failure_.reset();
  baseURL_.reset();
  if (observer_) observer_();
  queue_.post([this] {
    closeListeners();
    relistens_ = 0;
    baseURLPublished_ = false;
    bind();
  });
}

std::optional<std::uint16_t> LocalServer::rememberedPort() const {
  auto stored = dependencies_.defaults.integer(kServerPortKey);
  if (!stored || *stored < 1 || *stored > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*stored);
}

std::string LocalServer::rememberedPortFailureText(std::uint16_t triedPort) const {
  return rememberedPortTakenText(
      dependencies_.defaults.integer(kServerPortKey).value_or(triedPort));
}

void LocalServer::bind() {
  if (auto remembered = rememberedPort())
    tryCandidates({*remembered}, false);
  else
    tryCandidates(options_.defaultPorts, true);
}

void LocalServer::tryCandidates(std::vector<std::uint16_t> ports, bool defaultList) {
  if (ports.empty()) {
    std::string text =
        defaultList ? std::string(kNoFreePortText) : rememberedPortFailureText(port_);
    publish(std::nullopt, std::move(text), /*keepBaseURL=*/true);
    return;
  }
  std::uint16_t port = ports.front();
  std::vector<std::uint16_t> rest(ports.begin() + 1, ports.end());

  auto listener = std::make_shared<Listener>(queue_.context(), port, asio::ip::tcp::v4());
  std::error_code error;
  openListener(listener->acceptor, listener->protocol, error);
  if (error) {
    // The listener could not even be made; the next candidate may fare better.
    tryCandidates(std::move(rest), defaultList);
    return;
  }
  listener_ = listener;
  listenerExists_ = true;
  bindAndListen(listener->acceptor, {asio::ip::address_v4::loopback(), port}, error);
  if (error) {
    ipv4Failed(port, std::move(rest), defaultList);
    return;
  }
  accept(listener);
  ipv4Ready(port);
}

void LocalServer::ipv4Failed(std::uint16_t port, std::vector<std::uint16_t> rest,
                             bool defaultList) {
  if (listener_) {
    std::error_code ignored;
    listener_->acceptor.close(ignored);
    listener_.reset();
  }
  listenerExists_ = false;
  if (!started_) {
    tryCandidates(std::move(rest), defaultList);
    return;
  }
  if (relistens_ >= options_.maxRebinds) {
    publish(std::nullopt, std::string(kConnectionLostText), /*keepBaseURL=*/false);
    return;
  }
  ++relistens_;
  if (listener6_) {
    std::error_code ignored;
    listener6_->acceptor.close(ignored);
    listener6_.reset();
  }
  queue_.postAfter(options_.rebindDelay, [this, port] { tryCandidates({port}, false); });
}

void LocalServer::ipv4Ready(std::uint16_t port) {
  bool first = !started_;
  started_ = true;
  port_ = port;
  relistens_ = 0;
  dependencies_.defaults.setValue(kServerPortKey, port);
  startIPv6Companion(port, first);
}

void LocalServer::startIPv6Companion(std::uint16_t port, bool first) {
  if (listener6_) {
    publishBaseURL(port, first);
    return;
  }
  auto listener = std::make_shared<Listener>(queue_.context(), port, asio::ip::tcp::v6());
  std::error_code error;
  openListener(listener->acceptor, listener->protocol, error);
  if (error) {
    // No IPv6 on this machine: the page reaches the server over IPv4 alone.
    publishBaseURL(port, first);
    return;
  }
  listener->acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) bindAndListen(listener->acceptor, {asio::ip::address_v6::loopback(), port}, error);
  if (!error) {
    listener6_ = listener;
    accept(listener);
    publishBaseURL(port, first);
    return;
  }
  std::error_code ignored;
  listener->acceptor.close(ignored);
  if (error != asio::error::address_in_use) {
    // Any other IPv6 failure (no ::1 configured, say) leaves the server on IPv4 alone.
    publishBaseURL(port, first);
    return;
  }
  // "localhost" may resolve to ::1 first, and then the page would talk to whoever holds it.
  if (listener_) {
    listener_->acceptor.close(ignored);
    listener_.reset();
  }
  listenerExists_ = false;
  publish(std::nullopt, ipv6PortTakenText(port), /*keepBaseURL=*/false);
}

void LocalServer::publishBaseURL(std::uint16_t port, bool first) {
  // A rebind after a failure keeps the URL the page already has.
  if (!first && baseURLPublished_) return;
  publish("http://localhost:" + std::to_string(port) + "/", std::nullopt, /*keepBaseURL=*/false);
}

void LocalServer::publish(std::optional<std::string> baseURL, std::optional<std::string> failure,
                          bool keepBaseURL) {
  if (!keepBaseURL) baseURLPublished_ = baseURL.has_value();
  dependencies_.mainQueue.async([weak = weak_from_this(), baseURL = std::move(baseURL),
                                 failure = std::move(failure), keepBaseURL]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (!keepBaseURL) self->baseURL_ = std::move(baseURL);
    if (failure) self->failure_ = std::move(failure);
    if (self->observer_) self->observer_();
  });
}

void LocalServer::closeListeners() {
  std::error_code ignored;
  for (auto* listener : {&listener_, &listener6_}) {
    if (*listener) (*listener)->acceptor.close(ignored);
    listener->reset();
  }
  listenerExists_ = false;
}

void LocalServer::accept(const std::shared_ptr<Listener>& listener) {
  listener->acceptor.async_wait(
      asio::socket_base::wait_read, [this, listener](const std::error_code& waitError) {
        if (!listener->acceptor.is_open() || waitError == asio::error::operation_aborted) return;
        if (waitError) {
          listenerFailed(listener);
          return;
        }
        // Take every connection that is waiting, a bounded batch per wake-up so a flood on one
        // listener cannot starve the other callbacks of the queue.
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
          int fd = ::accept4(listener->acceptor.native_handle(), nullptr, nullptr,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd >= 0) {
            connectionAccepted(fd, *listener);
            continue;
          }
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          std::error_code error(errno, asio::system_category());
          if (isTransientAcceptError(error)) {
            // Give the system a moment to free descriptors rather than spinning.
            queue_.postAfter(std::chrono::milliseconds(50), [this, listener] {
              if (listener->acceptor.is_open()) accept(listener);
            });
          } else {
            listenerFailed(listener);
          }
          return;
        }
        accept(listener);
      });
}

void LocalServer::listenerFailed(const std::shared_ptr<Listener>& listener) {
  if (listener == lanListener_) {
    // A LAN listener that served once moves on to the ports after its own.
    closeLanListener();
    startLanListener(std::move(lanPortsLeft_));
  } else if (listener == listener_) {
    ipv4Failed(listener->port, {}, false);
  } else if (listener == listener6_) {
    // The companion reports only once, when it first becomes ready; a later failure leaves
    // the server on IPv4.
    std::error_code ignored;
    listener6_->acceptor.close(ignored);
    listener6_.reset();
  }
}

void LocalServer::connectionAccepted(int fd, const Listener& listener) {
  asio::ip::address peer;
  if (listener.lan
          ? !admitLanPeer(fd, peer)
          : loopbackConnections_ >= options_.maxLoopbackConnections && !makeRoomForLoopback()) {
    ::close(fd);
    return;
  }
  std::shared_ptr<ClientConnection> connection;
  try {
    connection = std::make_shared<ClientConnection>(*this, fd, listener.protocol, listener.lan);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return;
  }
  connection->id = ++lastConnectionId_;
  waitingForHeader_.emplace(connection->id, connection.get());
  if (listener.lan) {
    lanConnections_.emplace(connection->id, connection.get());
    connection->inLanSet = true;
    connection->peer = peer;
    connection->lifeEnd = std::chrono::steady_clock::now() + options_.lanConnectionLifetime;
    connection->lifeTimer.emplace(
        queue_.context(), std::min(options_.lanHeaderTimeout, options_.lanConnectionLifetime));
    connection->watchLanLife();
  } else {
    connection->counted = true;
    ++loopbackConnections_;
  }
  // Every connection gets the same time-out, so deadlines come in order: one queue and one
  // timer serve them all. Entries of connections whose header came are dropped from the front
  // as they surface, which keeps the queue short under load.
  while (!headerDeadlines_.empty() && !waitingForHeader_.contains(headerDeadlines_.front().second))
    headerDeadlines_.pop_front();
  headerDeadlines_.push_back(
      {std::chrono::steady_clock::now() + options_.headerTimeout, connection->id});
  if (!headerSweepArmed_) armHeaderSweep();
  // The request has usually arrived by the time the connection is accepted: read at once and
  // wait for readiness only when nothing is there yet.
  connection->received(*this, kHeaderReceiveSize, {});
}

bool LocalServer::makeRoomForLoopback() {
  // The deadlines list the connections in the order they came, so the first loopback one still
  // waiting for its header is the oldest idle one.
  for (const auto& [deadline, id] : headerDeadlines_) {
    auto waiting = waitingForHeader_.find(id);
    if (waiting == waitingForHeader_.end() || waiting->second->lan) continue;
    waiting->second->close(*this);
    return true;
  }
  return false;
}

bool LocalServer::admitLanPeer(int fd, asio::ip::address& peer) const {
  // The phone uploads once; more than a few connections at a time are not from it.
  if (lanConnections_.size() >= options_.maxLanConnections) return false;
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  asio::ip::tcp::endpoint endpoint;
  if (size > endpoint.capacity()) return false;
  std::memcpy(endpoint.data(), &address, size);
  endpoint.resize(size);
  peer = endpoint.address();
  if (!isLanPeerAddress(peer)) return false;
  std::size_t fromPeer = 0;
  for (const auto& [id, connection] : lanConnections_)
    if (connection->peer == peer) ++fromPeer;
  return fromPeer < options_.maxLanConnectionsPerPeer;
}

std::optional<std::int64_t> LocalServer::admitLan(ClientConnection& connection,
                                                  std::string_view headerText) {
  std::optional<std::int64_t> allowed;
  if (dependencies_.lanRoutes)
    allowed = dependencies_.lanRoutes->admit(connection, headerText);
  else
    sendTextAnswer(connection, 404, kLanNotFoundText);
  if (!allowed) connection.leaveLan(*this);
  return allowed;
}

void LocalServer::whenLanListenerReady(std::string address,
                                       std::function<void(std::optional<std::uint16_t>)> waiter) {
  if (!queue_.isCurrent()) {
    queue_.post([this, address = std::move(address), waiter = std::move(waiter)]() mutable {
      whenLanListenerReady(std::move(address), std::move(waiter));
    });
    return;
  }
  // The machine's address changed since the listener opened: links to the old one cannot be
  // reached any more, so the listener moves to the new one.
  if (lanListener_ && lanPort_ != 0 && address != lanAddress_ && lanWaiters_.empty())
    closeLanListener();
  if (lanListener_ && lanPort_ != 0) {
    waiter(lanPort_);
    return;
  }
  lanWaiters_.push_back(std::move(waiter));
  if (!lanListener_) {
    lanAddress_ = std::move(address);
    startLanListener(options_.lanPorts);
  }
}

void LocalServer::callLanWaiters(std::optional<std::uint16_t> port) {
  // Waiters may ask for the listener again; they find it settled.
  auto waiters = std::move(lanWaiters_);
  lanWaiters_.clear();
  for (auto& waiter : waiters) waiter(port);
}

void LocalServer::startLanListener(std::vector<std::uint16_t> ports) {
  while (!ports.empty()) {
    std::uint16_t port = ports.front();
    ports.erase(ports.begin());
    std::error_code error;
    // Bound to the advertised address, the listener is not reachable from the machine's other
    // networks. An address that is not (or no longer) the machine's own leaves the listener on
    // all addresses, as a port already taken there moves it to the next port.
    std::error_code parsed;
    auto own = asio::ip::make_address_v4(lanAddress_, parsed);
    if (!parsed && !lanOnAllAddresses_) {
      auto listener = std::make_shared<Listener>(queue_.context(), port, asio::ip::tcp::v4(), true);
      openListener(listener->acceptor, listener->protocol, error);
      if (!error) bindAndListen(listener->acceptor, {own, port}, error);
      if (!error) {
        serveLan(listener, port, std::move(ports));
        return;
      }
      std::error_code ignored;
      listener->acceptor.close(ignored);
      if (error != std::error_code(EADDRNOTAVAIL, asio::system_category())) continue;
      lanOnAllAddresses_ = true;
    }
    // One dual-stack socket takes the phone's IPv4 and IPv6 connections alike; where the
    // machine has no IPv6, an IPv4 socket does.
    auto listener = std::make_shared<Listener>(queue_.context(), port, asio::ip::tcp::v6(), true);
    openListener(listener->acceptor, listener->protocol, error);
    if (error) {
      listener = std::make_shared<Listener>(queue_.context(), port, asio::ip::tcp::v4(), true);
      openListener(listener->acceptor, listener->protocol, error);
      if (error) continue;
    }
    if (listener->protocol == asio::ip::tcp::v6()) {
      listener->acceptor.set_option(asio::ip::v6_only(false), error);
      if (!error) bindAndListen(listener->acceptor, {asio::ip::address_v6::any(), port}, error);
    } else {
      bindAndListen(listener->acceptor, {asio::ip::address_v4::any(), port}, error);
    }
    if (error) {
      std::error_code ignored;
      listener->acceptor.close(ignored);
      continue;
    }
    serveLan(listener, port, std::move(ports));
    return;
  }
  callLanWaiters(std::nullopt);
}

void LocalServer::serveLan(const std::shared_ptr<Listener>& listener, std::uint16_t port,
                           std::vector<std::uint16_t> portsLeft) {
  lanListener_ = listener;
  lanPort_ = port;
  lanPortsLeft_ = std::move(portsLeft);
  accept(listener);
  watchLanSessions();
  callLanWaiters(port);
}

void LocalServer::watchLanSessions() {
  lanIdleTimer_.expires_after(options_.lanIdleCheck);
  lanIdleTimer_.async_wait([this](const std::error_code& error) {
    if (error || !lanListener_) return;
    // The listener is open to the whole network, so it stays open only while a phone may still
    // have something to send; the next handoff opens it again.
    if (dependencies_.lanRoutes && dependencies_.lanRoutes->sessionsLive())
      watchLanSessions();
    else
      closeLanListener();
  });
}

void LocalServer::closeLanListener() {
  lanOnAllAddresses_ = false;
  std::error_code ignored;
  lanListener_->acceptor.close(ignored);
  lanListener_.reset();
  lanPort_ = 0;
}

void LocalServer::armHeaderSweep() {
  // The timer is set once and then follows the queue from its own callback; a deadline that was
  // dropped early only makes it wake once for nothing. Setting it per connection would cost a
  // system call each time.
  headerSweepArmed_ = true;
  headerSweep_.expires_at(headerDeadlines_.front().first);
  headerSweep_.async_wait([this](const std::error_code& error) {
    headerSweepArmed_ = false;
    if (error) return;
    auto now = std::chrono::steady_clock::now();
    while (!headerDeadlines_.empty() && headerDeadlines_.front().first <= now) {
      auto waiting = waitingForHeader_.find(headerDeadlines_.front().second);
      headerDeadlines_.pop_front();
      // Closing keeps the connection alive through its own pending callbacks.
      if (waiting != waitingForHeader_.end()) waiting->second->close(*this);
    }
    if (!headerDeadlines_.empty()) armHeaderSweep();
  });
}

void LocalServer::failListenerForTesting() {
  std::promise<void> handled;
  queue_.post([this, &handled] {
    if (listener_) listenerFailed(listener_);
    handled.set_value();
  });
  handled.get_future().wait();
}

}  // namespace vesmiro::server
