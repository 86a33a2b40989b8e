#pragma once

namespace vesmiro::platform {

// Whether the system lets this program reach devices on the local network. Some systems ask the
// user first and hold a connection to a local address back until it is allowed; the device
// relay must then tell the user where to allow it rather than blame the device.
class LocalNetworkAccess {
 public:
  virtual ~LocalNetworkAccess() = default;
  // Asked when a connection to a local device cannot proceed: true when the reason is that local
  // network access has not been allowed. Called on the device queue.
  [[nodiscard]] virtual bool isDenied() const = 0;
};

}  // namespace vesmiro::platform
