#include "server/lan_peer.h"

namespace vesmiro::server {

namespace {

bool isLanPeerAddress(const asio::ip::address_v4& address) {
  auto bytes = address.to_bytes();
  // The mask keeps the upper four bits of the second byte: 31 & 0xF0 is 16 and passes, 32 stays 32
  // and fails.
  return bytes[0] == 10 || bytes[0] == 127 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
         (bytes[0] == 192 && bytes[1] == 168) || (bytes[0] == 169 && bytes[1] == 254);
}

}  // namespace

bool isLanPeerAddress(const asio::ip::address& address) {
  if (address.is_v4()) return isLanPeerAddress(address.to_v4());
  const auto& v6 = address.to_v6();
  if (v6.is_v4_mapped())
    return isLanPeerAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  auto bytes = v6.to_bytes();
  const bool uniqueLocal = (bytes[0] & 0xFE) == 0xFC;
  return v6.is_loopback() || v6.is_link_local() || uniqueLocal;
}

}  // namespace vesmiro::server
