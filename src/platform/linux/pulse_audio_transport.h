#pragma once

#include "platform/audio_devices.h"

#include <map>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// What the sound server tells about how a sink or source is connected. The server has no
// transport property of its own, so it is pieced together from the driver, the device's
// property list and its ports.
struct PulseDeviceTraits {
  bool isMonitor = false;
  std::string driver;
  std::map<std::string, std::string> properties;
  // Port names with the port type libpulse reports (PA_DEVICE_PORT_TYPE_*).
  std::vector<std::pair<std::string, int>> ports;
};

// First matching rule wins: monitors, network and combined sinks, software devices, then the
// bus. DisplayPort and Thunderbolt cannot be told apart from HDMI or USB through the server.
[[nodiscard]] AudioTransport classifyTransport(const PulseDeviceTraits& traits);

}  // namespace vesmiro::platform::linux_backend
