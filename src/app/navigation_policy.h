#pragma once

#include "platform/web_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::app {

// The embedded payment provider's domains, settings of the build.
struct PaymentHosts {
  std::string mainDomain;
  std::string networkDomain;
};

struct NavigationContext {
  // The explicit port of the page's URL; without one no URL is local.
  std::optional<std::uint16_t> pagePort;
  PaymentHosts paymentHosts;
};

enum class NavigationVerdict {
  allow,
  refuse,
  // Refused here and opened by the user's default program for the URL.
  handToDefaultHandler,
};

// "http", host "localhost" and the page's port: the page the local server serves.
[[nodiscard]] bool isLocalURL(std::string_view url, std::optional<std::uint16_t> pagePort);

// The provider's main domain or a subdomain of it, or a subdomain of its network domain.
[[nodiscard]] bool isPaymentHost(std::string_view host, const PaymentHosts& hosts);

// What the web view does with a navigation. Only the application's page may replace the
// application's page; other addresses leave for the default program or are refused.
[[nodiscard]] NavigationVerdict decideNavigation(const platform::NavigationRequest& request,
                                                 const NavigationContext& context);

}  // namespace vesmiro::app
