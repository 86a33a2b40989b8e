#pragma once

#include <asio/ip/address.hpp>

namespace vesmiro::server {

// Whether a peer of the LAN listener may be the phone on the same network: an address from the
// private ranges (10/8, 172.16/12, 192.168/16, RFC 1918; fc00::/7, RFC 4193), the link-local
// ranges (169.254/16, RFC 3927; fe80::/10, RFC 4291) or this machine itself. A peer from
// anywhere else came through a router and is no phone in the room. IPv4 peers of the dual-stack
// listener arrive mapped into IPv6 and are judged as IPv4.
[[nodiscard]] bool isLanPeerAddress(const asio::ip::address& address);

}  // namespace vesmiro::server
