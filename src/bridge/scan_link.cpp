/*
 * Takes a scan out of an app link, asks the user about it and, if accepted, runs it as an event
 * script in the web view. When there is no view or it is still loading, offer keeps the event in
 * pending_, and navigationFinished offers it again after a delay. Only one event can wait, so a
 * later link replaces an earlier one.
 */
#include "bridge/scan_link.h"

#include "bridge/event_delivery.h"
#include "bridge/page_scripts.h"
#include "support/base64.h"
#include "support/text.h"
#include "support/url.h"

#include <nlohmann/json.hpp>

namespace vesmiro::bridge {

std::optional<std::string> scanEventFromLink(std::string_view url) {
  auto parts = support::parseURL(url);
  if (!parts || parts->scheme != "vesmiroapp" || parts->host != "scan" || !parts->query)
    return std::nullopt;
  auto items = support::parseQueryItems(*parts->query);
  if (!items) return std::nullopt;
  // The first item named "json" decides; a later one is ignored even when the first has no value.
  const support::QueryItem* json = nullptr;
  for (const auto& item : *items) {
    if (item.name == "json") {
      json = &item;
      break;
    }
  }
  if (json == nullptr || !json->value) return std::nullopt;
  // Phones write the payload in the URL-safe alphabet and usually drop the padding.
  auto bytes = support::base64UrlDecode(*json->value);
  if (!bytes || !support::isValidUtf8(*bytes)) return std::nullopt;
  // With exceptions off, a parse error gives a discarded value, which is neither object nor array,
  // so the next check rejects it together with bare numbers and strings.
  auto scan = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!scan.is_object() && !scan.is_array()) return std::nullopt;
  return serializeEvent(nlohmann::json{{"event", "scan"}, {"scan", std::move(scan)}});
}

ScanLinkOffer::ScanLinkOffer(PageState& pageState, platform::Dialogs& dialogs,
                             platform::MainQueue& mainQueue)
    : pageState_(pageState), dialogs_(dialogs), mainQueue_(mainQueue) {}

// True means that the link held a scan, not that the page got it: the event may still be waiting,
// or the user may decline.
bool ScanLinkOffer::openURL(std::string_view url) {
  auto event = scanEventFromLink(url);
  if (!event) return false;
  offer(std::move(*event));
  return true;
}

void ScanLinkOffer::offer(std::string eventJson) {
  auto view = pageState_.currentWebView.lock();
  if (!view || view->isLoading()) {
    pending_ = std::move(eventJson);
    return;
  }
  // The callback holds the view weakly, so an open question does not keep it alive, and an answer
  // that comes after the view is gone does nothing.
  std::weak_ptr<platform::WebView> target = view;
  dialogs_.runAlert(view.get(),
                    platform::Alert{std::string(kScanLinkQuestion),
                                    {std::string(kScanLinkAccept), std::string(kScanLinkCancel)}},
                    [target, eventJson = std::move(eventJson)](std::size_t button) {
                      if (button != 0) return;
                      if (auto view = target.lock()) view->evaluateScript(eventScript(eventJson));
                    });
}

void ScanLinkOffer::navigationFinished() {
  if (!pending_) return;
  // The event is taken out before the delay starts, so a second navigation within it does not
  // offer the same scan twice. If the view is loading again by then, offer puts it back.
  std::string eventJson = std::move(*pending_);
  pending_.reset();
  mainQueue_.asyncAfter(kReofferDelay,
                        [this, eventJson = std::move(eventJson)]() mutable { offer(eventJson); });
}

}  // namespace vesmiro::bridge
