// Feeds arbitrary text to what reads links and messages from outside the program: the URL and
// query parser, the scan-link decoder (Base64, UTF-8, JSON) and the script-message sender check.
#include "bridge/scan_link.h"
#include "bridge/script_message_dispatch.h"
#include "support/url.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parts = vesmiro::support::parseURL(text); parts && parts->query)
    (void)vesmiro::support::parseQueryItems(*parts->query);

  if (auto event = vesmiro::bridge::scanEventFromLink(text)) {
    // Whatever a link carries, the page receives one JSON object naming the scan.
    auto parsed = nlohmann::json::parse(*event, nullptr, false);
    if (!parsed.is_object() || parsed.value("event", "") != "scan") std::abort();
  }

  vesmiro::platform::ScriptMessage message{.mainFrame = true, .origin = std::string(text)};
  (void)vesmiro::bridge::isFromOwnPage(message, 48765);
  return 0;
}
