#pragma once

#include "app/download_saving.h"
#include "app/navigation_policy.h"
#include "bridge/page_state.h"
#include "bridge/script_message_dispatch.h"
#include "platform/dialogs.h"
#include "platform/web_view.h"
#include "platform/workspace.h"

namespace vesmiro::app {

struct PageCoordinatorDependencies {
  bridge::PageState& pageState;
  platform::Workspace& workspace;
  platform::Dialogs& dialogs;
  bridge::ScriptMessageDispatch& dispatch;
  DownloadSaving& downloads;
  PaymentHosts paymentHosts;
};

// Answers for the application's web view where it may go, what it may use and how its dialogs,
// file choosers and downloads appear. Only the application's own page gets dialogs and the
// microphone; what leaves the page goes to the user's default programs. Main thread only.
class PageCoordinator final : public platform::WebViewDelegate {
 public:
  explicit PageCoordinator(PageCoordinatorDependencies dependencies);

  [[nodiscard]] bool allowNavigation(const platform::NavigationRequest& request) override;
  [[nodiscard]] bool allowMediaCapture(const platform::MediaCaptureRequest& request) override;
  void runScriptDialog(const std::shared_ptr<platform::WebView>& webView,
                       platform::ScriptDialog dialog,
                       std::function<void(platform::ScriptDialogAnswer)> answered) override;
  void runOpenPanel(
      const std::shared_ptr<platform::WebView>& webView, platform::OpenPanelRequest request,
      std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) override;
  void webProcessTerminated(const std::shared_ptr<platform::WebView>& webView) override;
  [[nodiscard]] std::filesystem::path downloadDestination(
      platform::DownloadId download, const std::string& suggestedName) override;
  void downloadFinished(platform::DownloadId download,
                        std::weak_ptr<platform::WebView> webView) override;
  void downloadFailed(platform::DownloadId download) override;

 private:
  PageCoordinatorDependencies dependencies_;
};

}  // namespace vesmiro::app
