#include "app/vesmiro_app.h"

#include "app/window_content.h"
#include "server/local_server.h"

namespace vesmiro::app {

VesmiroApp::VesmiroApp(std::shared_ptr<server::LocalServer> server,
                       platform::Application& application, WebAppView& webAppView,
                       LaunchOptions options, OpenURLRouter urlRouter,
                       std::function<void()> startNotifications)
    : server_(std::move(server)),
      application_(application),
      webAppView_(webAppView),
      options_(std::move(options)),
      urlRouter_(std::move(urlRouter)),
      startNotifications_(std::move(startNotifications)) {
  server_->setStateObserver([this] { showServerState(); });
  showServerState();
}

VesmiroApp::~VesmiroApp() {
  // The server lives on in whoever else holds it; it must not call into a destroyed object.
  server_->setStateObserver({});
}

void VesmiroApp::contentFirstShown() {
  server_->start();
  if (startNotifications_) startNotifications_();
}

void VesmiroApp::retryRequested() { server_->retry(); }

void VesmiroApp::openURL(const std::string& url) { urlRouter_.open(url); }

std::shared_ptr<platform::WebView> VesmiroApp::makeWebView(const std::string& url) {
  return webAppView_.make(url);
}

void VesmiroApp::showServerState() {
  application_.showContent(
      windowContent(server_->baseURL(), server_->failure(), options_.diagnose));
}

}  // namespace vesmiro::app
