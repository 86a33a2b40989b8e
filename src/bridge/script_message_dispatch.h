#pragma once

#include "bridge/diagnosis_output.h"
#include "bridge/event_delivery.h"
#include "bridge/page_services.h"
#include "bridge/page_state.h"
#include "platform/main_queue.h"
#include "platform/web_view.h"
#include "support/serial_queue.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

namespace vesmiro::bridge {

inline constexpr std::string_view kCaptureBusyText =
    "Die Messung l\u00E4uft gerade in einem anderen Fenster von Vesmiro.";

// Whether a script message comes from the top-level frame of the page the local server serves:
// "http", host "localhost" and the page's port. Without a page port nothing passes.
[[nodiscard]] bool isFromOwnPage(const platform::ScriptMessage& message,
                                 std::optional<std::uint16_t> pagePort);

// Hands every script message of the page to the service that serves it, on the queue that
// service expects. Messages arrive on the main thread.
class ScriptMessageDispatch {
 public:
  ScriptMessageDispatch(PageState& pageState, EventDelivery& events, DiagnosisOutput& diagnosis,
                        platform::MainQueue& mainQueue, PageServices services);
  ~ScriptMessageDispatch();

  void dispatch(const platform::ScriptMessage& message);
  // The content process of `view` ended: a capture that no other web view owns stops and its
  // recording is dropped.
  void discardCaptureOf(const std::shared_ptr<platform::WebView>& view);

 private:
  void dispatchAction(const std::string& action, const nlohmann::json& body,
                      const WeakWebView& webView);
  bool captureAccepted(const std::string& action, const std::shared_ptr<platform::WebView>& view);
  // No recording, no owner, or `view` owns it.
  [[nodiscard]] bool mayControlCapture(const std::shared_ptr<platform::WebView>& view) const;
  // The equalizer transfers share one queue, so that one client is never written twice at once.
  void runOnEqualizerQueue(std::function<void()> transfer);

  PageState& pageState_;
  EventDelivery& events_;
  DiagnosisOutput& diagnosis_;
  platform::MainQueue& mainQueue_;
  PageServices services_;
  // The web view whose page runs the capture engine's recording.
  std::weak_ptr<platform::WebView> captureOwner_;
  // Equalizer transfers of both players run one after another on this queue, made on first use.
  std::unique_ptr<support::SerialQueue> equalizerQueue_;
  // Room corrections are installed one after another on this queue, made on first use.
  std::unique_ptr<support::SerialQueue> correctionQueue_;
};

}  // namespace vesmiro::bridge
