#pragma once

#include "server/device_relay_request.h"
#include "server/router.h"
#include "support/serial_queue.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace vesmiro::platform {
class LocalNetworkAccess;
}

namespace vesmiro::server {

inline constexpr std::string_view kDeviceUnreachableText = "Gerät nicht erreichbar.";
inline constexpr std::string_view kLocalNetworkDeniedText =
    "Vesmiro darf das lokale Netzwerk nicht nutzen. Einschalten unter Systemeinstellungen › "
    "Datenschutz & Sicherheit › Lokales Netzwerk › Vesmiro.";

// Where the connection of a validated request goes. The relay dials the request's own address;
// tests point it at a device of their own on loopback.
using DeviceConnector = std::function<asio::ip::tcp::endpoint(const DeviceRequest&)>;
[[nodiscard]] asio::ip::tcp::endpoint dialRequestedDevice(const DeviceRequest& request);

struct DeviceRelayOptions {
  // Added to the lines' total wait to bound a whole run.
  std::chrono::milliseconds deadlineSlack{4000};
};

// Sends a page's text lines to a device on the local network and collects what it prints after
// each, one request at a time per run, on the device queue.
class DeviceRelay {
 public:
  explicit DeviceRelay(platform::LocalNetworkAccess& localNetwork,
                       DeviceConnector connector = dialRequestedDevice,
                       DeviceRelayOptions options = {});
  ~DeviceRelay();

  // Server queue: validates the request and answers a bad one at once; a good one runs on the
  // device queue, which answers the connection when the run ends.
  void relay(const ConnectionPtr& connection, const ApiRequest& request);

 private:
  struct Run;
  support::SerialQueue& queue();

  platform::LocalNetworkAccess& localNetwork_;
  DeviceConnector connector_;
  DeviceRelayOptions options_;
  // Created on first use: most sessions never talk to a device.
  std::unique_ptr<support::SerialQueue> queue_;
};

}  // namespace vesmiro::server
