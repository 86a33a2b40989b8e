#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::support {

// The parts of an absolute URL that the program reads (RFC 3986 §3). Host and port come from
// the authority; the query is kept raw so each reader decodes it by its own rules.
struct URLParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
};

// None when the text has no valid scheme or a malformed authority.
[[nodiscard]] std::optional<URLParts> parseURL(std::string_view text);

struct QueryItem {
  std::string name;
  // None for an item without "=".
  std::optional<std::string> value;
};

// Splits at "&", then at the first "=", and percent-decodes names and values ("+" stays "+",
// as in a URL rather than a form). None when an escape is malformed.
[[nodiscard]] std::optional<std::vector<QueryItem>> parseQueryItems(std::string_view query);

}  // namespace vesmiro::support
