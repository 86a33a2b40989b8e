#pragma once

#include "platform/local_network.h"

namespace vesmiro::platform::linux_backend {

// Linux has no permission for the local network: a connection that cannot proceed has failed
// for a reason of the network itself.
class LinuxLocalNetworkAccess final : public LocalNetworkAccess {
 public:
  [[nodiscard]] bool isDenied() const override;
};

}  // namespace vesmiro::platform::linux_backend
