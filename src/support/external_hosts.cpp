#include "support/external_hosts.h"

#include "build_settings.h"

namespace vesmiro::support {

const ExternalHosts& buildExternalHosts() {
  static const ExternalHosts hosts{
      build::kAuthHost,
      build::kMakerDomain,
      build::kPaymentDomain,
      build::kPaymentNetworkDomain,
      build::kPaymentScriptHost,
      build::kPaymentWebhookHost,
      build::kPaymentCheckoutHost,
  };
  return hosts;
}

}  // namespace vesmiro::support
