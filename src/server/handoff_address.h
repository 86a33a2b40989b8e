#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesmiro::server {

// One IPv4 address of a network interface, as the system lists them (in its order).
struct InterfaceAddress {
  std::string name;     // "en0", "wlp2s0", "br0", …
  std::string address;  // dotted decimal
  bool up = false;
  bool loopback = false;
};

// The address the phone should upload to: of the interfaces that are up, not loopback and not
// link-local (169.254.0.0/16, RFC 3927, which a phone on the same Wi-Fi cannot be routed to),
// the first named "en0", else the first whose name begins with "en", else the first one.
[[nodiscard]] std::optional<std::string> chooseLanAddress(
    const std::vector<InterfaceAddress>& interfaces);

// The machine's IPv4 interface addresses, from getifaddrs(3).
[[nodiscard]] std::vector<InterfaceAddress> listInterfaceAddresses();

}  // namespace vesmiro::server
