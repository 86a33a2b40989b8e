#pragma once

#include <string>

namespace vesmiro::support {

// The external hosts the page may reach; settings of the build, never hard-coded elsewhere.
struct ExternalHosts {
  std::string authHost;              // the authentication service's project host
  std::string makerDomain;           // the maker's web domain (www subdomain allowed too)
  std::string paymentDomain;         // the embedded payment provider's main domain
  std::string paymentNetworkDomain;  // … and its network domain
  std::string paymentScriptHost;     // where its script comes from
  std::string paymentWebhookHost;
  std::string paymentCheckoutHost;
};

// The external hosts of this build (its CMake cache variables).
[[nodiscard]] const ExternalHosts& buildExternalHosts();

}  // namespace vesmiro::support
