#pragma once

#include "bridge/page_state.h"
#include "platform/dialogs.h"
#include "platform/system_log.h"
#include "services/perform_in_page.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::services {

inline constexpr std::string_view kShortcutLinkFailedText =
    "Vesmiro konnte das gerade nicht ausf\u00FChren.";
inline constexpr std::string_view kShortcutLogPrefix = "Vesmiro Kurzbefehl: ";

// What a "vesmiroapp://kurzbefehl?aktion=…" link asks of the page.
struct ShortcutLink {
  // None when the link names no action the page offers to links: it is taken and dropped.
  std::optional<std::string> action;
  PageParameters parameters;
};

// None when the URL is not a shortcut link (other scheme or host, or no "aktion" item), so the
// next handler may take it.
[[nodiscard]] std::optional<ShortcutLink> readShortcutLink(std::string_view url);

// Runs shortcut links in the page and tells the user in an alert when that fails. Links come
// from any program on the desktop, so only the few harmless page actions are allowed.
// Main thread only.
class ShortcutLinkHandler {
 public:
  ShortcutLinkHandler(PerformInPage& performInPage, bridge::PageState& pageState,
                      platform::Dialogs& dialogs, platform::SystemLog& log);
  ~ShortcutLinkHandler();

  ShortcutLinkHandler(const ShortcutLinkHandler&) = delete;
  ShortcutLinkHandler& operator=(const ShortcutLinkHandler&) = delete;

  // Answers whether the link was taken; a taken link's page call finishes later.
  bool handle(std::string_view url);
  // Runs a link's action in the page, as for a link that was taken.
  void run(ShortcutLink link);

 private:
  void showFailure(const support::Failure& failure);

  PerformInPage& performInPage_;
  bridge::PageState& pageState_;
  platform::Dialogs& dialogs_;
  platform::SystemLog& log_;
  std::shared_ptr<ShortcutLinkHandler*> alive_;
};

}  // namespace vesmiro::services
