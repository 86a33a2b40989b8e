#pragma once

#include "server/listener.h"
#include "support/serial_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::platform {
class Defaults;
}

namespace vesmiro::server {

// Failure texts the window shows with its retry button.
inline constexpr std::string_view kNoFreePortText = "Der interne Server findet keinen freien Port.";
inline constexpr std::string_view kConnectionLostText =
    "Die Verbindung zur eigenen Anzeige ist abgebrochen. \u201EErneut versuchen\u201C baut sie "
    "wieder auf.";
[[nodiscard]] std::string rememberedPortTakenText(std::int64_t storedPort);
[[nodiscard]] std::string ipv6PortTakenText(std::uint16_t port);

// What the page is told about the server: its base URL, a failure, or both. `keepBaseURL`
// leaves the published URL as it is.
using PublishServerState = std::function<void(
    std::optional<std::string> baseURL, std::optional<std::string> failure, bool keepBaseURL)>;

// The listeners the page is served on: IPv4 loopback on the remembered port or the first free
// default one, and an IPv6 loopback companion on the same port. Decides which port is tried
// next, rebinds a listener that failed while serving, and says what the page is told. Lives on
// the server queue, apart from `exists`.
class LoopbackListeners {
 public:
  struct Settings {
    std::vector<std::uint16_t> defaultPorts;
    std::chrono::milliseconds rebindDelay;
    int maxRebinds;
  };

  LoopbackListeners(support::SerialQueue& queue, platform::Defaults& defaults, Settings settings,
                    Listener::Accepted accepted, PublishServerState publish);

  // Binds on the remembered port, or on the first default port that is free.
  void bind();
  // Closes what is open and binds afresh, as if the server had never served.
  void rebindFromStart();
  // Makes the serving IPv4 listener fail as an accept error would.
  void failForTesting();

  // Any thread: whether a listener exists, serving or being bound.
  [[nodiscard]] bool exists() const { return exists_; }
  [[nodiscard]] bool serving() const { return ipv4_ != nullptr; }
  // The port served, or last served.
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  void tryCandidates(std::vector<std::uint16_t> ports, bool defaultList);
  void ipv4Failed(std::uint16_t port, std::vector<std::uint16_t> rest, bool defaultList);
  void ipv4Ready(std::uint16_t port);
  void startIPv6Companion(std::uint16_t port, bool first);
  void publishBaseURL(std::uint16_t port, bool first);
  void publish(std::optional<std::string> baseURL, std::optional<std::string> failure,
               bool keepBaseURL);
  void failed(const std::shared_ptr<Listener>& listener);
  void closeIPv4();
  void closeIPv6();
  [[nodiscard]] std::optional<std::uint16_t> rememberedPort() const;
  [[nodiscard]] std::string rememberedPortFailureText(std::uint16_t triedPort) const;

  support::SerialQueue& queue_;
  platform::Defaults& defaults_;
  Settings settings_;
  Listener::Accepted accepted_;
  PublishServerState publish_;

  std::atomic<bool> exists_ = false;
  std::shared_ptr<Listener> ipv4_;
  std::shared_ptr<Listener> ipv6_;
  bool started_ = false;
  int rebinds_ = 0;
  std::uint16_t port_ = 0;
  // Whether the last word sent to the page was a published base URL.
  bool baseURLPublished_ = false;
};

}  // namespace vesmiro::server
