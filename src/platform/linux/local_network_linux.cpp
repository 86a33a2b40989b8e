#include "platform/linux/local_network_linux.h"

namespace vesmiro::platform::linux_backend {

bool LinuxLocalNetworkAccess::isDenied() const { return false; }

}  // namespace vesmiro::platform::linux_backend
