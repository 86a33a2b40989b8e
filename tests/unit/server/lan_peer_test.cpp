/*
 * Checks which parsed peer addresses isLanPeerAddress admits, for IPv4 and IPv6.
 */
#include "server/lan_peer.h"

#include <gtest/gtest.h>

namespace vesmiro::server {
namespace {

TEST(LanPeer, OnlyPrivateLinkLocalAndOwnAddressesMayUpload) {
  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"192.168.1.23", true},
      {"10.0.0.7", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"169.254.10.20", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"::1", true},
      {"fe80::1", true},
      {"fd12:3456::1", true},
      {"::ffff:192.168.0.5", true},
      {"8.8.8.8", false},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.169.0.1", false},
      {"100.64.0.1", false},
      {"11.0.0.1", false},
      {"2001:db8::1", false},
      {"::ffff:203.0.113.9", false},
      {"fec0::1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isLanPeerAddress(asio::ip::make_address(c.address)), c.admitted) << c.address;
}

}  // namespace
}  // namespace vesmiro::server
