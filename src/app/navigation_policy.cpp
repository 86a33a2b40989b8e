#include "app/navigation_policy.h"

#include "support/text.h"
#include "support/url.h"

#include <cctype>

namespace vesmiro::app {

namespace {

using support::asciiLowercase;

// The scheme of an absolute URL in lower case (RFC 3986 §3.1: a letter, then letters, digits,
// "+", "-" or "."); none when the text does not begin with one.
std::optional<std::string> schemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  return asciiLowercase(url.substr(0, colon));
}

std::string hostOf(std::string_view url) {
  auto parts = support::parseURL(url);
  return parts ? asciiLowercase(parts->host) : std::string();
}

bool isSubdomainOf(std::string_view host, const std::string& domain) {
  return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool isLocalURL(std::string_view url, std::optional<std::uint16_t> pagePort) {
  if (!pagePort) return false;
  auto parts = support::parseURL(url);
  return parts && asciiLowercase(parts->scheme) == "http" &&
         asciiLowercase(parts->host) == "localhost" && parts->port == pagePort;
}

bool isPaymentHost(std::string_view host, const PaymentHosts& hosts) {
  std::string lower = asciiLowercase(host);
  std::string main = asciiLowercase(hosts.mainDomain);
  std::string network = asciiLowercase(hosts.networkDomain);
  return (!main.empty() && lower == main) || isSubdomainOf(lower, main) ||
         isSubdomainOf(lower, network);
}

NavigationVerdict decideNavigation(const platform::NavigationRequest& request,
                                   const NavigationContext& context) {
  using enum NavigationVerdict;
  auto scheme = schemeOf(request.url);
  if (!scheme) return allow;
  const bool local = isLocalURL(request.url, context.pagePort);
  const bool web = *scheme == "http" || *scheme == "https" || *scheme == "message";

  if (request.stage == platform::NavigationStage::response) {
    // The engine names the top-level frame only here: whatever slipped through as a possible
    // sub-frame load must not replace the application's page.
    if (request.mainFrameMainResource && web && !local) return handToDefaultHandler;
    // A blob document has the origin of the page that made it: a frame's own blob must not
    // become the top-level document, where it would pass for the application's page.
    if (request.mainFrameMainResource && *scheme == "blob" &&
        !isLocalURL(std::string_view(request.url).substr(5), context.pagePort))
      return refuse;
    return allow;
  }

  if (*scheme == "vesmiro") return refuse;
  // The program's own links (the phone's scanner link among them) are for the system to route,
  // never for the page to follow.
  if (*scheme == "vesmiroapp") return refuse;
  // Without frame information a load nobody clicked is most likely a frame (or a redirect
  // inside one), which must not open a browser, a mail program or a phone on its own.
  const bool clicked = request.userGesture && !request.redirect;
  if (web) {
    if (local) return allow;
    if (*scheme == "message" || request.stage == platform::NavigationStage::newWindow)
      return handToDefaultHandler;
    // The payment provider's frames load in place; should one of them be the top-level
    // frame, the response stage hands it on.
    if (*scheme == "https" && isPaymentHost(hostOf(request.url), context.paymentHosts))
      return allow;
    return clicked ? handToDefaultHandler : refuse;
  }
  if (*scheme == "mailto" || *scheme == "tel") return clicked ? handToDefaultHandler : refuse;
  if (*scheme == "about" || *scheme == "blob") return allow;
  return refuse;
}

}  // namespace vesmiro::app
