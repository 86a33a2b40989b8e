#include "server/content_security_policy.h"

#include "build_settings.h"

#include <initializer_list>

namespace vesmiro::server {

namespace {

std::string directive(std::string_view name, std::initializer_list<std::string> sources) {
  std::string text(name);
  for (const auto& source : sources) {
    text += ' ';
    text += source;
  }
  return text;
}

}  // namespace

std::string buildContentSecurityPolicy(const platform::ExternalHosts& hosts) {
  const std::string https = "https://";
  const std::string paymentScript = https + hosts.paymentScriptHost;
  const std::initializer_list<std::string> directives = {
      directive("default-src", {"'self'"}),
      directive("script-src", {"'self'", paymentScript}),
      directive("style-src", {"'self'", "'unsafe-inline'"}),
      directive("img-src", {"'self'", "data:", "blob:", "https:"}),
      directive("font-src", {"'self'", "data:"}),
      directive("media-src", {"'self'", "data:", "blob:", "https:"}),
      directive("connect-src",
                {"'self'", "data:", "blob:", https + hosts.authHost, "wss://" + hosts.authHost,
                 https + hosts.makerDomain, https + "www." + hosts.makerDomain,
                 https + "*." + hosts.paymentDomain, https + "*." + hosts.paymentNetworkDomain}),
      directive("frame-src", {paymentScript, https + "*." + hosts.paymentScriptHost,
                              https + hosts.paymentWebhookHost, https + hosts.paymentCheckoutHost,
                              https + "*." + hosts.paymentNetworkDomain}),
      directive("object-src", {"'none'"}),
      directive("base-uri", {"'none'"}),
      directive("form-action", {"'self'"}),
      directive("frame-ancestors", {"'none'"}),
  };
  std::string policy;
  for (const auto& text : directives) {
    if (!policy.empty()) policy += "; ";
    policy += text;
  }
  return policy;
}

const platform::ExternalHosts& buildExternalHosts() {
  static const platform::ExternalHosts hosts{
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

const std::string& contentSecurityPolicy() {
  static const std::string policy = buildContentSecurityPolicy(buildExternalHosts());
  return policy;
}

}  // namespace vesmiro::server
