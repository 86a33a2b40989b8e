#pragma once

#include "bridge/page_state.h"
#include "bridge/scan_link.h"
#include "bridge/script_message_dispatch.h"
#include "platform/audio_device_watcher.h"
#include "platform/web_view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesmiro::app {

struct WebAppViewDependencies {
  platform::WebViewFactory& factory;
  platform::AudioDeviceWatcher& audioDevices;
  platform::MainQueue& mainQueue;
  bridge::PageState& pageState;
  bridge::ScriptMessageDispatch& dispatch;
  bridge::ScanLinkOffer& scanLinks;
  // Starts the update driver unless it runs; answers whether it runs afterwards.
  std::function<bool()> startUpdateDriver;
  // The program's short version; none when the build gave none.
  std::optional<std::string> shortVersion;
  std::string launchKey;
  // The authentication service's host; the page signs in there.
  std::string authHost;
  // Decides navigations, permissions, dialogs and downloads; the engine's own rules without.
  platform::WebViewDelegate* delegate = nullptr;
};

// Makes the window's web view and answers for it: script messages go to the dispatch, finished
// navigations update the current web view and re-offer a waiting scan link. Main thread only.
class WebAppView final : public platform::WebViewClient {
 public:
  explicit WebAppView(WebAppViewDependencies dependencies);

  // The configured web view, already loading `url`.
  [[nodiscard]] std::shared_ptr<platform::WebView> make(const std::string& url);

  void scriptMessageReceived(const platform::ScriptMessage& message) override;
  void navigationFinished(const std::shared_ptr<platform::WebView>& webView) override;

  [[nodiscard]] bool audioDeviceWatcherInstalled() const { return watcherInstalled_; }

 private:
  void installAudioDeviceWatcher();

  WebAppViewDependencies dependencies_;
  bool watcherInstalled_ = false;
  bool watcherInstalling_ = false;
};

// The user-agent token: "VesmiroApp/" and the short version, or "VesmiroApp/" alone.
[[nodiscard]] std::string userAgentApplicationName(const std::optional<std::string>& version);

}  // namespace vesmiro::app
