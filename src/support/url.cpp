/*
 * Splits an absolute URL into its parts by cutting views off the text, and splits a raw query into
 * names and values. parseURL percent-decodes the host alone; path and query come back as written,
 * so the query still has to go through parseQueryItems. Both functions give up at the first
 * malformed piece instead of returning a partial result.
 */
#include "support/url.h"

#include "support/text.h"

#include <cctype>
#include <charconv>

namespace vesmiro::support {

namespace {

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
  URLParts parts;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!isSchemeCharacter(c)) return std::nullopt;
  parts.scheme = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);

  // The fragment is cut off first, because a "?" behind "#" belongs to the fragment and must not
  // start a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    std::string_view hostText = authority;
    std::string_view portText;
    // An IPv6 literal holds colons itself, so the port is looked for only behind "]": "[::1]:8080"
    // gives the host "[::1]", brackets kept, and port 8080.
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostText = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        portText = after.substr(1);
      }
    } else if (auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
      hostText = authority.substr(0, portColon);
      portText = authority.substr(portColon + 1);
    }
    // "host:" leaves the port unset. from_chars reports 65536 as out of range, and the check of
    // the end pointer turns down "80x".
    if (!portText.empty()) {
      std::uint16_t port = 0;
      auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      if (error != std::errc{} || end != portText.data() + portText.size()) return std::nullopt;
      parts.port = port;
    }
    auto host = percentDecode(hostText);
    if (!host) return std::nullopt;
    parts.host = std::move(*host);
  }
  parts.path = rest;
  return parts;
}

std::optional<std::vector<QueryItem>> parseQueryItems(std::string_view query) {
  std::vector<QueryItem> items;
  std::size_t start = 0;
  // The "<=" lets the empty item after a trailing "&" count, so "a=1&" makes two passes and an
  // empty query one. The last item sets start to size + 1, which ends the loop.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    QueryItem parsed;
    auto equals = item.find('=');
    auto name = percentDecode(item.substr(0, equals));
    if (!name) return std::nullopt;
    parsed.name = std::move(*name);
    if (equals != std::string_view::npos) {
      auto value = percentDecode(item.substr(equals + 1));
      if (!value) return std::nullopt;
      parsed.value = std::move(*value);
    }
    items.push_back(std::move(parsed));
    start = end + 1;
  }
  return items;
}

}  // namespace vesmiro::support
