#pragma once

#include "app/launch_options.h"
#include "app/open_url_router.h"
#include "app/web_app_view.h"
#include "platform/application.h"

#include <functional>
#include <memory>

namespace vesmiro::server {
class LocalServer;
}

namespace vesmiro::app {

// The application object: owns the one local server for the life of the process, keeps the
// window's content in step with the server's published state and answers the window's events.
// Every call comes on the main thread.
class VesmiroApp final : public platform::ApplicationDelegate {
 public:
  VesmiroApp(std::shared_ptr<server::LocalServer> server, platform::Application& application,
             WebAppView& webAppView, LaunchOptions options, OpenURLRouter urlRouter = {},
             std::function<void()> startNotifications = {});
  ~VesmiroApp() override;

  VesmiroApp(const VesmiroApp&) = delete;
  VesmiroApp& operator=(const VesmiroApp&) = delete;

  void contentFirstShown() override;
  void retryRequested() override;
  void openURL(const std::string& url) override;
  [[nodiscard]] std::shared_ptr<platform::WebView> makeWebView(const std::string& url) override;

 private:
  void showServerState();

  std::shared_ptr<server::LocalServer> server_;
  platform::Application& application_;
  WebAppView& webAppView_;
  LaunchOptions options_;
  OpenURLRouter urlRouter_;
  // Takes over the notifications once the desktop knows the application.
  std::function<void()> startNotifications_;
};

}  // namespace vesmiro::app
