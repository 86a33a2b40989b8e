#pragma once

#include "server/client_connection.h"
#include "server/header_deadlines.h"
#include "server/lan_listener.h"
#include "server/loopback_listeners.h"
#include "server/router.h"
#include "support/serial_queue.h"
#include "support/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesmiro::platform {
class Defaults;
class MainQueue;
}  // namespace vesmiro::platform

namespace vesmiro::server {

struct LocalServerOptions {
  std::vector<std::uint16_t> defaultPorts{48765, 48766, 48767};
  // A connection that has not sent a complete header by then is closed without an answer.
  std::chrono::milliseconds headerTimeout{30'000};
  // A body that brings nothing new for this long, or is not whole by the second time, is cut
  // off. A backup of the largest size comes over loopback in about a second.
  std::chrono::milliseconds bodyIdleTimeout{30'000};
  std::chrono::milliseconds bodyTotalTimeout{300'000};
  // Loopback connections held at once. The page needs a handful; when more come, the oldest
  // one still without a header makes room, so idle connections cannot keep the page out.
  std::size_t maxLoopbackConnections = 128;
  // Pause before a listener that failed while serving is bound again on the same port.
  std::chrono::milliseconds rebindDelay{500};
  // A served listener is rebound this many times before the server gives up.
  int maxRebinds = 3;
  // The LAN listener for phone uploads, on all interfaces: its ports in the order tried, the
  // connections it holds at once, and how long one of them may live.
  std::vector<std::uint16_t> lanPorts{48480, 48481, 48482, 48483};
  std::size_t maxLanConnections = 4;
  std::chrono::milliseconds lanConnectionLifetime{120'000};
  // One peer address holds at most this many of them, and one that has not sent its header by
  // the second time gives its slot up, so a device on the network cannot keep the phone out.
  std::size_t maxLanConnectionsPerPeer = 2;
  std::chrono::milliseconds lanHeaderTimeout{10'000};
  // How often the LAN listener asks whether an upload may still come, and closes when none may.
  std::chrono::milliseconds lanIdleCheck{10'000};
};

struct LocalServerDependencies {
  platform::MainQueue& mainQueue;
  platform::Defaults& defaults;
  // Called on the main thread at every start; it hands the pruning of old backups to a
  // background queue itself, and nothing waits for it. Empty: nothing to prune.
  std::function<void()> pruneBackups;
  // Runs on the server queue before binding and calls its argument, on any thread, when done.
  // Empty: binding continues at once.
  std::function<void(std::function<void()> continueBinding)> checkWebContent;
  // The "/api/" routes whose work lives outside the server; they are called on the server queue.
  ApiHandlers apiHandlers = {};
  // What the LAN listener's connections are checked and answered by; none answers them all
  // with "not found". Must outlive the server.
  LanRoutes* lanRoutes = nullptr;
};

// The HTTP server that serves the web application to the program's own web view, on one port
// of both loopback addresses. `baseURL` and `failure` are published on the main thread; every
// listener, connection and request lives on the server queue.
class LocalServer : public std::enable_shared_from_this<LocalServer> {
 public:
  static std::shared_ptr<LocalServer> create(std::filesystem::path webRoot,
                                             LocalServerDependencies dependencies,
                                             LocalServerOptions options = {});
  ~LocalServer();

  // Main thread. Binds the listeners unless one exists or the base URL is published.
  void start();
  // Main thread. Clears the failure and binds again on the remembered port.
  void retry();

  // Main thread: the published state.
  [[nodiscard]] const std::optional<std::string>& baseURL() const { return baseURL_; }
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
  // Main thread: called after every change of `baseURL` or `failure`.
  void setStateObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Any thread; the waiter runs on the server queue. Calls `waiter` with the LAN listener's port
  // once it serves, or with none when none of the LAN ports could be opened. Opens the listener
  // when it is closed; it stays open while a handoff session may still bring an upload.
  // The listener binds to `address`, where the phone is sent, so that it is not open on every
  // network the machine is on; where that address cannot be bound, to all addresses.
  void whenLanListenerReady(std::string address,
                            std::function<void(std::optional<std::uint16_t>)> waiter);

  // Makes the serving IPv4 listener fail as an accept error would, for tests of the rebind
  // rules. Returns once the failure has been handled on the server queue.
  void failListenerForTesting();

 private:
  LocalServer(std::filesystem::path webRoot, LocalServerDependencies dependencies,
              LocalServerOptions options);

  // What the connections ask of the server, on the server queue.
  struct Host final : ConnectionHost {
    explicit Host(LocalServer& server) : server(server) {}
    support::SerialQueue& queue() override { return server.queue_; }
    std::vector<char>& receiveBuffer() override { return server.receiveBuffer_; }
    std::optional<std::int64_t> admit(ClientConnection& connection,
                                      std::string_view headerText) override;
    std::unique_ptr<BodyCheck> checkBody(std::string_view headerText) override;
    void route(const std::shared_ptr<ClientConnection>& connection, std::string headerText,
               std::string body, std::unique_ptr<BodyCheck> check) override;
    void headerArrived(ClientConnection& connection) override;
    void leftLan(ClientConnection& connection) override;
    void closed(ClientConnection& connection) override;
    LocalServer& server;
  };

  void publish(std::optional<std::string> baseURL, std::optional<std::string> failure,
               bool keepBaseURL);
  void connectionAccepted(support::UniqueFd fd, const Listener& listener);
  [[nodiscard]] std::optional<asio::ip::address> admitLanPeer(int fd) const;
  [[nodiscard]] std::optional<std::int64_t> admitLan(ClientConnection& connection,
                                                     std::string_view headerText);
  [[nodiscard]] bool makeRoomForLoopback();

  LocalServerDependencies dependencies_;
  LocalServerOptions options_;
  std::filesystem::path root_;

  // Main thread only.
  std::optional<std::string> baseURL_;
  std::optional<std::string> failure_;
  std::function<void()> observer_;

  // Server queue only, apart from `loopback_.exists()`. The queue comes first: what follows
  // holds sockets and timers of its context.
  support::SerialQueue queue_{"de.kolvane.vesmiro.server"};
  std::vector<char> receiveBuffer_;
  Host host_{*this};
  // Tells the connections, on other threads, whether `host_` still exists.
  std::weak_ptr<ConnectionHost> hostAlive_;
  LoopbackListeners loopback_;
  LanListener lan_;
  HeaderDeadlines headerDeadlines_;
  std::uint64_t lastConnectionId_ = 0;
  // Open LAN connections that have not reached the router yet, by connection id.
  std::unordered_map<std::uint64_t, ClientConnection*> lanConnections_;
  // Open loopback connections.
  std::size_t loopbackConnections_ = 0;
  Router router_;
};

}  // namespace vesmiro::server
