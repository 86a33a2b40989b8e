#pragma once

#include <functional>
#include <string_view>

namespace vesmiro::app {

// A handler for URLs the system asks the program to open; answers whether it took the URL.
// An empty handler takes nothing.
using URLHandler = std::function<bool(std::string_view url)>;

// Hands a URL first to the shortcut-link handler ("vesmiroapp://kurzbefehl…") and, when that
// declines, to the scan-link routine ("vesmiroapp://scan?json=…"), which ignores the rest.
class OpenURLRouter {
 public:
  OpenURLRouter() = default;
  OpenURLRouter(URLHandler shortcutLink, URLHandler scanLink)
      : shortcutLink_(std::move(shortcutLink)), scanLink_(std::move(scanLink)) {}

  // Answers whether one of the handlers took the URL.
  bool open(std::string_view url) const;

 private:
  URLHandler shortcutLink_;
  URLHandler scanLink_;
};

}  // namespace vesmiro::app
