/*
 * Lists the machine's IPv4 interface addresses and picks one from such a list. The choice works
 * only on the list it is given, so it needs no system call and follows the list's order.
 */
#include "server/handoff_address.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vesmiro::server {

std::optional<std::string> chooseLanAddress(const std::vector<InterfaceAddress>& interfaces) {
  // Pointers into the caller's list, in its order; the chosen address is copied out on return.
  std::vector<const InterfaceAddress*> kept;
  for (const auto& candidate : interfaces) {
    if (candidate.up && !candidate.loopback && !candidate.address.starts_with("169.254."))
      kept.push_back(&candidate);
  }
  auto first = [&](auto matches) -> const InterfaceAddress* {
    auto found = std::find_if(kept.begin(), kept.end(), matches);
    return found == kept.end() ? nullptr : *found;
  };
  // With br0, en5 and en0 kept, en0 wins; with br0 and en5, en5 does.
  const InterfaceAddress* chosen = first([](auto* i) { return i->name == "en0"; });
  if (!chosen) chosen = first([](auto* i) { return i->name.starts_with("en"); });
  if (!chosen && !kept.empty()) chosen = kept.front();
  if (!chosen) return std::nullopt;
  return chosen->address;
}

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An entry may carry no address, so null is tested before the family is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    // Name and text are copied into strings here, because the system's list is freed after the
    // loop.
    result.push_back(InterfaceAddress{.name = entry->ifa_name,
                                      .address = text,
                                      .up = (entry->ifa_flags & IFF_UP) != 0,
                                      .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace vesmiro::server
