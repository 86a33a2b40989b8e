/*
 * Joins listeners, connections and router, and splits the work between the main thread and the
 * server queue. Accepted descriptors from loopback and LAN meet in connectionAccepted, which
 * applies the limits, registers the connection and starts it. The connection then calls back
 * through Host to have its header admitted, its body checked and its request routed, and to report
 * that it has left the LAN or closed. The connection counts are touched on the server queue, while
 * the base URL, failure and observer belong to the main thread, which publish hops to.
 */
#include "server/local_server.h"

#include "platform/main_queue.h"
#include "server/http_response.h"
#include "server/lan_peer.h"

#include <cstring>
#include <future>

#include <sys/socket.h>

namespace vesmiro::server {

namespace {

// Works on the text of the path and does not resolve symbolic links. "/srv/web/" comes out as
// "/srv/web", while a bare "/" stays, because the loop keeps at least one character.
std::filesystem::path standardisedRoot(const std::filesystem::path& webRoot) {
  std::error_code error;
  auto root = std::filesystem::absolute(webRoot, error).lexically_normal();
  // A trailing "/" would make the containment check of every request path ask for "//".
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::shared_ptr<LocalServer> LocalServer::create(std::filesystem::path webRoot,
                                                 LocalServerDependencies dependencies,
                                                 LocalServerOptions options) {
  std::shared_ptr<LocalServer> server(
      new LocalServer(std::move(webRoot), std::move(dependencies), std::move(options)));
  // This pointer aims at host_ but shares the server's reference count, so the weak pointer can be
  // locked exactly as long as the server is owned. It is set here because no shared_ptr owns the
  // object yet while the constructor runs.
  server->hostAlive_ = std::shared_ptr<ConnectionHost>(server, &server->host_);
  return server;
}

// Members are initialised in the order of their declaration, so the later ones must read
// dependencies_ and options_, not the parameters already moved from. The loopback callbacks may
// capture the unfinished object because LoopbackListeners only stores them until a bind.
LocalServer::LocalServer(std::filesystem::path webRoot, LocalServerDependencies dependencies,
                         LocalServerOptions options)
    : dependencies_(std::move(dependencies)),
      options_(std::move(options)),
      root_(standardisedRoot(webRoot)),
      loopback_(
          queue_, dependencies_.defaults,
          {options_.defaultPorts, options_.rebindDelay, options_.maxRebinds},
          [this](support::UniqueFd fd, const Listener& listener) {
            connectionAccepted(std::move(fd), listener);
          },
          [this](std::optional<std::string> baseURL, std::optional<std::string> failure,
                 bool keepBaseURL) {
            publish(std::move(baseURL), std::move(failure), keepBaseURL);
          }),
      lan_(queue_, {options_.lanPorts, options_.lanIdleCheck}, dependencies_.lanRoutes,
           [this](support::UniqueFd fd, const Listener& listener) {
             connectionAccepted(std::move(fd), listener);
           }),
      headerDeadlines_(queue_.context(), options_.headerTimeout),
      router_(root_, dependencies_.apiHandlers, dependencies_.lanRoutes) {}

LocalServer::~LocalServer() {
  // Stop the queue first: its callbacks use the members below.
  queue_.shutdown();
}

void LocalServer::start() {
  if (loopback_.exists() || baseURL_) return;
  if (dependencies_.pruneBackups) dependencies_.pruneBackups();
  // Work on the server queue refers to the server directly: the queue is stopped and joined
  // before the server's members go away, so none of it can run on a gone server, and the
  // queue's thread never holds the last reference (which would destroy the server under it).
  queue_.post([this] {
    // An earlier start or a retry may have bound a listener since the check on the main thread.
    if (loopback_.serving()) return;
    if (!dependencies_.checkWebContent) {
      loopback_.bind();
      return;
    }
    // The continuation may come on another thread after the server is gone, so it holds a weak
    // reference and goes back to the queue, where the loopback state lives.
    dependencies_.checkWebContent([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->queue_.post([raw = self.get()] { raw->loopback_.bind(); });
    });
  });
}

// The observer first sees a state with neither URL nor failure; the outcome of the new bind
// arrives later through publish.
void LocalServer::retry() {
  failure_.reset();
  baseURL_.reset();
  if (observer_) observer_();
  queue_.post([this] { loopback_.rebindFromStart(); });
}

// An empty baseURL clears the old one unless keepBaseURL is set. An empty failure changes nothing:
// the last failure stands until retry clears it.
void LocalServer::publish(std::optional<std::string> baseURL, std::optional<std::string> failure,
                          bool keepBaseURL) {
  dependencies_.mainQueue.async([weak = weak_from_this(), baseURL = std::move(baseURL),
                                 failure = std::move(failure), keepBaseURL]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (!keepBaseURL) self->baseURL_ = std::move(baseURL);
    if (failure) self->failure_ = std::move(failure);
    if (self->observer_) self->observer_();
  });
}

void LocalServer::whenLanListenerReady(std::string address,
                                       std::function<void(std::optional<std::uint16_t>)> waiter) {
  // A caller already on the queue is served before this returns; from any other thread the request
  // waits its turn there.
  if (!queue_.isCurrent()) {
    queue_.post([this, address = std::move(address), waiter = std::move(waiter)]() mutable {
      lan_.whenReady(std::move(address), std::move(waiter));
    });
    return;
  }
  lan_.whenReady(std::move(address), std::move(waiter));
}

// The wait keeps `handled` alive for the task that refers to it. Calling this on the server queue
// would block forever, since the task could not run until the call returned.
void LocalServer::failListenerForTesting() {
  std::promise<void> handled;
  queue_.post([this, &handled] {
    loopback_.failForTesting();
    handled.set_value();
  });
  handled.get_future().wait();
}

void LocalServer::connectionAccepted(support::UniqueFd fd, const Listener& listener) {
  std::optional<asio::ip::address> peer;
  if (listener.lan()) {
    // Each early return leaves the descriptor in `fd`, which closes it, so a refused connection
    // gets no HTTP answer.
    peer = admitLanPeer(fd.get());
    if (!peer) return;
  } else if (loopbackConnections_ >= options_.maxLoopbackConnections && !makeRoomForLoopback()) {
    return;
  }
  std::shared_ptr<ClientConnection> connection;
  // The connection is counted only after it has been built, so running out of memory drops this
  // one connection and leaves the limits correct.
  try {
    connection = std::make_shared<ClientConnection>(
        host_, hostAlive_, std::move(fd), listener.protocol(), listener.lan(), ++lastConnectionId_,
        BodyTimeouts{options_.bodyIdleTimeout, options_.bodyTotalTimeout});
  } catch (const std::bad_alloc&) {
    return;
  }
  if (listener.lan()) {
    lanConnections_.emplace(connection->id(), connection.get());
    connection->limitLanLife(*peer, options_.lanHeaderTimeout, options_.lanConnectionLifetime);
  } else {
    ++loopbackConnections_;
  }
  // The connection is registered and under its deadline before it starts, so whatever it reports
  // through Host finds it already counted.
  headerDeadlines_.add(*connection);
  connection->start();
}

// Only a connection still waiting for its header is given up. When there is none, the newcomer is
// refused instead.
bool LocalServer::makeRoomForLoopback() {
  auto* oldest = headerDeadlines_.oldestWaitingLoopback();
  if (!oldest) return false;
  oldest->close();
  return true;
}

std::optional<asio::ip::address> LocalServer::admitLanPeer(int fd) const {
  // The phone uploads once; more than a few connections at a time are not from it.
  if (lanConnections_.size() >= options_.maxLanConnections) return std::nullopt;
  // The accept loop does not ask for the peer's address, so it is fetched here; a peer that is
  // already gone makes the call fail and is refused.
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  asio::ip::tcp::endpoint endpoint;
  // The storage is larger than Asio's endpoint, so the length must be checked before the copy.
  if (size > endpoint.capacity()) return std::nullopt;
  std::memcpy(endpoint.data(), &address, size);
  endpoint.resize(size);
  auto peer = endpoint.address();
  if (!isLanPeerAddress(peer)) return std::nullopt;
  // The new connection is not in the map yet. With the default limit of 2, a third connection from
  // one address finds two and is refused, even though the total limit of 4 still has room.
  std::size_t fromPeer = 0;
  for (const auto& [id, connection] : lanConnections_)
    if (connection->peer() == peer) ++fromPeer;
  if (fromPeer >= options_.maxLanConnectionsPerPeer) return std::nullopt;
  return peer;
}

std::optional<std::int64_t> LocalServer::admitLan(ClientConnection& connection,
                                                  std::string_view headerText) {
  std::optional<std::int64_t> allowed;
  if (dependencies_.lanRoutes)
    allowed = dependencies_.lanRoutes->admit(connection, headerText);
  else
    sendTextAnswer(connection, 404, kLanNotFoundText);
  if (!allowed) connection.leaveLan();
  return allowed;
}

// Loopback requests are decided by the router's checks, LAN requests by the upload's own rules.
std::optional<std::int64_t> LocalServer::Host::admit(ClientConnection& connection,
                                                     std::string_view headerText) {
  if (connection.lan()) return server.admitLan(connection, headerText);
  return server.router_.admit(connection, headerText, server.loopback_.port());
}

std::unique_ptr<BodyCheck> LocalServer::Host::checkBody(std::string_view headerText) {
  if (!server.dependencies_.lanRoutes) return nullptr;
  return server.dependencies_.lanRoutes->checkBody(headerText);
}

void LocalServer::Host::route(const std::shared_ptr<ClientConnection>& connection,
                              std::string headerText, std::string body,
                              std::unique_ptr<BodyCheck> check) {
  // The LAN branch passes the loopback port too, so the arrival value is what tells the two apart.
  server.router_.route(connection, std::move(headerText), std::move(body), server.loopback_.port(),
                       connection->lan() ? Arrival::lan : Arrival::loopback, std::move(check));
}

// From here on makeRoomForLoopback can no longer pick this connection.
void LocalServer::Host::headerArrived(ClientConnection& connection) {
  server.headerDeadlines_.remove(connection.id());
}

// The map holds plain pointers that admitLanPeer follows, so an entry must be gone before its
// connection is destroyed.
void LocalServer::Host::leftLan(ClientConnection& connection) {
  server.lanConnections_.erase(connection.id());
}

// The deadline is dropped here as well, since a connection may close before its header arrives.
// This must run once per loopback connection, because the unsigned count would wrap below zero;
// LAN slots are returned in leftLan.
void LocalServer::Host::closed(ClientConnection& connection) {
  server.headerDeadlines_.remove(connection.id());
  if (!connection.lan()) --server.loopbackConnections_;
}

}  // namespace vesmiro::server
