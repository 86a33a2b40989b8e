/*
 * Builds the Content-Security-Policy value from the configured external hosts and keeps one copy
 * for the whole process. Each directive is put together as its own text, then all are joined with
 * "; ".
 */
#include "server/content_security_policy.h"

#include <initializer_list>

namespace vesmiro::server {

namespace {

// For example, "font-src" with 'self' and data: becomes "font-src 'self' data:".
std::string directive(std::string_view name, std::initializer_list<std::string> sources) {
  std::string text(name);
  for (const auto& source : sources) {
    text += ' ';
    text += source;
  }
  return text;
}

}  // namespace

std::string buildContentSecurityPolicy(const support::ExternalHosts& hosts) {
  const std::string https = "https://";
  const std::string paymentScript = https + hosts.paymentScriptHost;
  // Keywords such as 'self' and 'none' need their single quotes, or a browser would read them as
  // host names. The list's backing array lives as long as `directives`, so the loop below can read
  // it.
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
    // Skipped for the first directive, so the policy has no leading separator.
    if (!policy.empty()) policy += "; ";
    policy += text;
  }
  return policy;
}

const std::string& contentSecurityPolicy() {
  // Built on the first call; C++ makes this initialisation thread-safe, and the returned reference
  // stays valid until the program exits.
  static const std::string policy = buildContentSecurityPolicy(support::buildExternalHosts());
  return policy;
}

}  // namespace vesmiro::server
