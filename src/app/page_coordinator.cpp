#include "app/page_coordinator.h"

namespace vesmiro::app {

namespace {

constexpr const char* kOk = "OK";
constexpr const char* kCancel = "Abbrechen";

}  // namespace

PageCoordinator::PageCoordinator(PageCoordinatorDependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

bool PageCoordinator::allowNavigation(const platform::NavigationRequest& request) {
  auto verdict = decideNavigation(
      request, NavigationContext{dependencies_.pageState.pagePort, dependencies_.paymentHosts});
  // Whether a default program exists is the desktop's business; the page stays either way.
  if (verdict == NavigationVerdict::handToDefaultHandler)
    (void)dependencies_.workspace.openWithDefaultHandler(request.url);
  return verdict == NavigationVerdict::allow;
}

bool PageCoordinator::allowMediaCapture(const platform::MediaCaptureRequest& request) {
  // The engine names no frame or origin here, so the web view's own page stands for the asker;
  // frames of other origins are kept out by the page's content-security policy.
  return isLocalURL(request.pageURL, dependencies_.pageState.pagePort) && request.audio &&
         !request.video && !request.display;
}

void PageCoordinator::runScriptDialog(const std::shared_ptr<platform::WebView>& webView,
                                      platform::ScriptDialog dialog,
                                      std::function<void(platform::ScriptDialogAnswer)> answered) {
  // Another page gets the answer a closed dialog gives, without anything shown.
  if (!isLocalURL(dialog.pageURL, dependencies_.pageState.pagePort))
    return answered(platform::ScriptDialogAnswer{});
  auto& dialogs = dependencies_.dialogs;
  switch (dialog.kind) {
    case platform::ScriptDialogKind::alert:
      dialogs.runAlert(webView.get(), platform::Alert{std::move(dialog.message), {kOk}},
                       [answered = std::move(answered)](std::size_t) {
                         answered(platform::ScriptDialogAnswer{});
                       });
      return;
    case platform::ScriptDialogKind::confirm:
      dialogs.runAlert(webView.get(), platform::Alert{std::move(dialog.message), {kOk, kCancel}},
                       [answered = std::move(answered)](std::size_t button) {
                         answered(platform::ScriptDialogAnswer{.confirmed = button == 0});
                       });
      return;
    case platform::ScriptDialogKind::prompt:
      dialogs.runPrompt(platform::Prompt{std::move(dialog.message), std::move(dialog.defaultText)},
                        [answered = std::move(answered)](std::optional<std::string> text) {
                          answered(platform::ScriptDialogAnswer{.confirmed = text.has_value(),
                                                                .text = std::move(text)});
                        });
      return;
  }
}

void PageCoordinator::runOpenPanel(
    const std::shared_ptr<platform::WebView>& webView, platform::OpenPanelRequest request,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) {
  dependencies_.dialogs.runOpenPanel(
      webView.get(),
      platform::OpenPanel{.multiple = request.multiple, .directories = request.directories},
      std::move(chosen));
}

void PageCoordinator::webProcessTerminated(const std::shared_ptr<platform::WebView>& webView) {
  dependencies_.dispatch.discardCaptureOf(webView);
}

std::filesystem::path PageCoordinator::downloadDestination(platform::DownloadId download,
                                                           const std::string& suggestedName) {
  return dependencies_.downloads.destination(download, suggestedName);
}

void PageCoordinator::downloadFinished(platform::DownloadId download,
                                       std::weak_ptr<platform::WebView> webView) {
  dependencies_.downloads.finished(download, std::move(webView));
}

void PageCoordinator::downloadFailed(platform::DownloadId download) {
  dependencies_.downloads.failed(download);
}

}  // namespace vesmiro::app
