#include "server/admission.h"

#include "server/http_request.h"
#include "server/http_response.h"
#include "server/launch_key.h"
#include "support/text.h"

#include <array>
#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

namespace vesmiro::server {

namespace {

// Browsers send the authority they connected to; the page is only ever loaded from these, and
// a DNS-rebinding page would name its own host instead (RFC 9110 §7.2).
constexpr std::array<std::string_view, 3> kHostPrefixes = {"localhost:", "127.0.0.1:", "[::1]:"};
// The page's own origins. The IPv6 form is deliberately absent: the page is never served from
// it, so a request naming it did not come from the page.
constexpr std::array<std::string_view, 2> kOriginPrefixes = {"http://localhost:",
                                                             "http://127.0.0.1:"};

struct PortText {
  char digits[8];
  std::size_t size;
  [[nodiscard]] std::string_view view() const { return {digits, size}; }
};

PortText portText(std::uint16_t port) {
  PortText text{};
  text.size = static_cast<std::size_t>(
      std::to_chars(text.digits, text.digits + sizeof text.digits, port).ptr - text.digits);
  return text;
}

// `text` is exactly `prefix` followed by `port`.
bool isPrefixAndPort(std::string_view text, std::string_view prefix, std::string_view port) {
  return text.size() == prefix.size() + port.size() && text.starts_with(prefix) &&
         text.substr(prefix.size()) == port;
}

}  // namespace

bool passesHostCheck(std::string_view headerText, std::uint16_t port) {
  auto host = headerValue(headerText, "host");
  if (!host) return false;
  std::string lowered = support::asciiLowercase(*host);
  PortText digits = portText(port);
  for (std::string_view prefix : kHostPrefixes)
    if (isPrefixAndPort(lowered, prefix, digits.view())) return true;
  return false;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte pair is visited and folded into one value, so the loop's time says nothing about
  // where the first difference lies. `volatile` keeps the compiler from turning the fold into
  // an early exit.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool passesKeyCheck(std::string_view headerText, std::string_view expectedKey) {
  auto key = headerValue(headerText, "x-vesmiro-key");
  if (!key) return false;
  return equalInConstantTime(*key, expectedKey);
}

bool passesKeyCheck(std::string_view headerText) { return passesKeyCheck(headerText, launchKey()); }

bool passesOriginCheck(std::string_view headerText, std::uint16_t port) {
  PortText digits = portText(port);
  if (auto origin = headerValue(headerText, "origin")) {
    // A present origin decides alone: "null" from a sandboxed or file page must not be rescued
    // by the other headers.
    for (std::string_view prefix : kOriginPrefixes)
      if (isPrefixAndPort(*origin, prefix, digits.view())) return true;
    return false;
  }
  // Browsers set "sec-fetch-site" themselves and pages cannot forge it (Fetch Metadata).
  if (auto site = headerValue(headerText, "sec-fetch-site"); site && *site == "same-origin")
    return true;
  if (auto referer = headerValue(headerText, "referer")) {
    for (std::string_view prefix : kOriginPrefixes) {
      std::string origin(prefix);
      origin += digits.view();
      // The origin must end where the referer's path begins, so a port that merely starts
      // with the right digits does not pass.
      if (*referer == origin) return true;
      origin += '/';
      if (referer->starts_with(origin)) return true;
    }
  }
  return false;
}

void sendOnlyFromVesmiro(Connection& connection) {
  sendJsonAnswer(connection, 403,
                 nlohmann::json{{"fehler", kOnlyFromVesmiroText}}.dump(
                     -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vesmiro::server
