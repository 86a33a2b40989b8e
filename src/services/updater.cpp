#include "services/updater.h"

#include <utility>

namespace vesmiro::services {

namespace {

// What the page is told about an update; the page shows it in its own words.
constexpr const char* kReady = "bereit";
constexpr const char* kMoveFirst = "verschieben";
constexpr const char* kFailed = "fehler";
constexpr const char* kWithdrawn = "none";
// The version announced for an update whose feed gives none.
constexpr const char* kUnnamedVersion = "neu";

}  // namespace

Updater::Updater(UpdaterDependencies dependencies) : dependencies_(std::move(dependencies)) {}

bool Updater::start() {
  if (running_) return true;
  // Without a framework or a feed the program simply runs without updates.
  if (!dependencies_.framework || dependencies_.feedURL.empty()) return false;
  if (auto started = dependencies_.framework->start(dependencies_.feedURL, *this); !started) {
    writeLine(started.error().text);
    return false;
  }
  running_ = true;
  return true;
}

void Updater::handle(const std::string& action, bridge::WeakWebView webView) {
  webView_ = std::move(webView);
  if (action == "updateState") {
    // An update cannot replace a program that lives where it cannot be written; the page asks
    // the user to move it first.
    if (dependencies_.runsFromReadOnlyLocation && dependencies_.runsFromReadOnlyLocation())
      send({std::string(kMoveFirst)});
    else if (ready_)
      send({std::string(kReady), *ready_});
  } else if (action == "updateInstall") {
    // Taken before the call, so a second request while the framework installs does nothing.
    if (auto reply = std::exchange(installReply_, nullptr)) reply(platform::UpdateChoice::install);
  }
}

void Updater::permissionRequested(PermissionAnswer answer) {
  answer(/*automaticChecks=*/true, /*sendSystemProfile=*/false);
}

void Updater::updateFound(const platform::UpdateItem& item, platform::UpdateStage stage,
                          Answer answer) {
  found_ = item.displayVersion;
  // Until it is ready, agreeing lets the framework fetch and prepare the update in the
  // background; only the last step waits for the user.
  if (stage != platform::UpdateStage::installing) return answer(platform::UpdateChoice::install);
  awaitConsent(std::move(answer));
}

void Updater::noUpdateFound(Acknowledge acknowledge) { acknowledge(); }

void Updater::updaterError(const std::string& description, Acknowledge acknowledge) {
  writeLine(description);
  withdraw();
  send({std::string(kFailed)});
  acknowledge();
}

void Updater::readyToInstallAndRelaunch(Answer answer) { awaitConsent(std::move(answer)); }

void Updater::installedAndRelaunched(bool, Acknowledge acknowledge) { acknowledge(); }

void Updater::dismissUpdateInstallation() { withdraw(); }

void Updater::awaitConsent(Answer answer) {
  installReply_ = std::move(answer);
  ready_ = found_.value_or(kUnnamedVersion);
  send({std::string(kReady), *ready_});
}

void Updater::withdraw() {
  installReply_ = nullptr;
  found_.reset();
  if (ready_) {
    ready_.reset();
    send({std::string(kWithdrawn)});
  }
}

void Updater::send(bridge::UpdateEvent event) {
  if (webView_)
    dependencies_.events.deliver(event, *webView_);
  else
    dependencies_.events.deliverToCurrent(event);
}

void Updater::writeLine(const std::string& description) {
  std::fprintf(dependencies_.output, "Updater: %s\n", description.c_str());
  std::fflush(dependencies_.output);
}

}  // namespace vesmiro::services
