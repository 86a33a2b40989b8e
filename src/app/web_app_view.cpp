#include "app/web_app_view.h"

#include "bridge/page_scripts.h"
#include "support/url.h"

namespace vesmiro::app {

std::string userAgentApplicationName(const std::optional<std::string>& version) {
  return "VesmiroApp/" + version.value_or("");
}

WebAppView::WebAppView(WebAppViewDependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

std::shared_ptr<platform::WebView> WebAppView::make(const std::string& url) {
  bool updaterRunning = dependencies_.startUpdateDriver && dependencies_.startUpdateDriver();
  auto parts = support::parseURL(url);
  // The scripts, and with them the launch key, run only in documents of the page's own origin.
  std::string origin;
  if (parts) {
    origin = parts->scheme + "://" + parts->host;
    if (parts->port) origin += ":" + std::to_string(*parts->port);
  }
  std::vector<std::string> scripts = {
      bridge::deviceDescriptorScript(updaterRunning, dependencies_.authHost),
      bridge::fetchWrapperScript(dependencies_.launchKey)};
  if (!origin.empty())
    for (auto& script : scripts) script = bridge::restrictedToOrigin(script, origin);
  platform::WebViewConfiguration configuration{
      .url = url,
      .userScripts = std::move(scripts),
      .userScriptOrigin = origin,
      .applicationNameForUserAgent = userAgentApplicationName(dependencies_.shortVersion),
      .delegate = dependencies_.delegate,
  };
  auto webView = dependencies_.factory.makeWebView(configuration, *this);
  dependencies_.pageState.currentWebView = webView;
  dependencies_.pageState.pagePort = parts ? parts->port : std::nullopt;
  installAudioDeviceWatcher();
  return webView;
}

void WebAppView::installAudioDeviceWatcher() {
  if (watcherInstalled_ || watcherInstalling_) return;
  watcherInstalling_ = true;
  auto& pageState = dependencies_.pageState;
  dependencies_.audioDevices.install(
      [&pageState] {
        if (auto view = pageState.currentWebView.lock())
          view->evaluateScript(std::string(bridge::kAudioDevicesChangedScript));
      },
      [this](bool installed) {
        // A failed registration is tried again with the next web view.
        watcherInstalling_ = false;
        watcherInstalled_ = installed;
      });
}

void WebAppView::scriptMessageReceived(const platform::ScriptMessage& message) {
  dependencies_.dispatch.dispatch(message);
}

void WebAppView::navigationFinished(const std::shared_ptr<platform::WebView>& webView) {
  dependencies_.pageState.currentWebView = webView;
  dependencies_.scanLinks.navigationFinished();
}

}  // namespace vesmiro::app
