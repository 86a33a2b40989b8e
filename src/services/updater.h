#pragma once

#include "bridge/page_events.h"
#include "bridge/page_services.h"
#include "platform/update_framework.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace vesmiro::services {

struct UpdaterDependencies {
  // None on systems without an update framework.
  platform::UpdateFramework* framework = nullptr;
  // Where updates are announced; empty when the build names no feed.
  std::string feedURL;
  // Whether the program runs from a place it cannot replace itself in.
  std::function<bool()> runsFromReadOnlyLocation;
  bridge::PageEvents& events;
  // Where the "Updater: " lines go.
  std::FILE* output = stdout;
};

// The update framework's user driver. It shows nothing itself: it agrees to every step at once
// and tells the page, through "update" events, when an update waits for the user's consent.
// Main thread only, like every call of the framework and every page message it serves.
class Updater final : public bridge::UpdateService, public platform::UpdateUserDriver {
 public:
  explicit Updater(UpdaterDependencies dependencies);

  // Starts the framework unless it runs already; answers whether it runs.
  bool start();
  [[nodiscard]] bool running() const { return running_; }

  // "updateState" and "updateInstall".
  void handle(const std::string& action, bridge::WeakWebView webView) override;

  void permissionRequested(PermissionAnswer answer) override;
  void userInitiatedCheckStarted() override {}
  void updateFound(const platform::UpdateItem& item, platform::UpdateStage stage,
                   Answer answer) override;
  void releaseNotesReceived() override {}
  void releaseNotesFailed(const std::string&) override {}
  void noUpdateFound(Acknowledge acknowledge) override;
  void updaterError(const std::string& description, Acknowledge acknowledge) override;
  void downloadStarted() override {}
  void downloadExpectedLength(std::uint64_t) override {}
  void downloadReceived(std::uint64_t) override {}
  void extractionStarted() override {}
  void extractionProgress(double) override {}
  void readyToInstallAndRelaunch(Answer answer) override;
  void installing(bool, std::function<void()>) override {}
  void installedAndRelaunched(bool relaunched, Acknowledge acknowledge) override;
  void updateShownInFocus() override {}
  void dismissUpdateInstallation() override;

 private:
  void awaitConsent(Answer answer);
  void withdraw();
  void send(bridge::UpdateEvent event);
  void writeLine(const std::string& description);

  UpdaterDependencies dependencies_;
  bool running_ = false;
  // The page that asked last; before any page action, the current web view.
  std::optional<bridge::WeakWebView> webView_;
  // The framework's pending question for an update that waits for the user's consent.
  Answer installReply_;
  std::optional<std::string> found_;
  std::optional<std::string> ready_;
};

}  // namespace vesmiro::services
