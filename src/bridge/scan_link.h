#pragma once

#include "bridge/page_state.h"
#include "platform/dialogs.h"
#include "platform/main_queue.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::bridge {

// The JSON text of the "scan" event a "vesmiroapp://scan?json=…" link carries; none for any
// other link or one whose payload fails to decode.
[[nodiscard]] std::optional<std::string> scanEventFromLink(std::string_view url);

inline constexpr std::string_view kScanLinkQuestion =
    "Einen Scan aus einem Link \u00FCbernehmen? Er ersetzt den Raum, der gerade offen ist.";
inline constexpr std::string_view kScanLinkAccept = "\u00DCbernehmen";
inline constexpr std::string_view kScanLinkCancel = "Abbrechen";

// Offers scans from links to the page, asking the user first; a link that comes while the
// page is missing or loading waits for the end of the next navigation. Main thread only.
class ScanLinkOffer {
 public:
  // The pause after a finished navigation before a waiting link is offered, so the page has
  // defined its functions.
  static constexpr std::chrono::milliseconds kReofferDelay{500};

  ScanLinkOffer(PageState& pageState, platform::Dialogs& dialogs, platform::MainQueue& mainQueue);

  // Handles a URL the system asked the program to open; answers whether it was a scan link
  // that parsed.
  bool openURL(std::string_view url);
  // The JSON text of a scan event: asks, or waits when the page cannot take it now. A newer
  // link replaces a waiting one.
  void offer(std::string eventJson);
  // After every finished navigation in the web view.
  void navigationFinished();

  [[nodiscard]] const std::optional<std::string>& pending() const { return pending_; }

 private:
  PageState& pageState_;
  platform::Dialogs& dialogs_;
  platform::MainQueue& mainQueue_;
  std::optional<std::string> pending_;
};

}  // namespace vesmiro::bridge
