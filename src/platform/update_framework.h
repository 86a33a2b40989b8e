#pragma once

#include "support/failure.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesmiro::platform {

// How far the framework has taken an update it found.
enum class UpdateStage { notDownloaded, downloaded, installing };

// What a user driver may answer when the framework asks about an update.
enum class UpdateChoice { install, dismiss, skip };

struct UpdateItem {
  // The version as users read it; none when the feed gives none.
  std::optional<std::string> displayVersion;
};

// What the update framework asks of the program's user interface while it checks for, fetches
// and installs updates. Every call comes on the main thread; a call that carries an answer
// function waits for it.
class UpdateUserDriver {
 public:
  using Answer = std::function<void(UpdateChoice)>;
  using Acknowledge = std::function<void()>;
  using PermissionAnswer = std::function<void(bool automaticChecks, bool sendSystemProfile)>;

  virtual ~UpdateUserDriver() = default;

  virtual void permissionRequested(PermissionAnswer answer) = 0;
  virtual void userInitiatedCheckStarted() = 0;
  virtual void updateFound(const UpdateItem& item, UpdateStage stage, Answer answer) = 0;
  virtual void releaseNotesReceived() = 0;
  virtual void releaseNotesFailed(const std::string& description) = 0;
  virtual void noUpdateFound(Acknowledge acknowledge) = 0;
  virtual void updaterError(const std::string& description, Acknowledge acknowledge) = 0;
  virtual void downloadStarted() = 0;
  virtual void downloadExpectedLength(std::uint64_t bytes) = 0;
  virtual void downloadReceived(std::uint64_t bytes) = 0;
  virtual void extractionStarted() = 0;
  virtual void extractionProgress(double fraction) = 0;
  virtual void readyToInstallAndRelaunch(Answer answer) = 0;
  virtual void installing(bool applicationTerminated, std::function<void()> retryTermination) = 0;
  virtual void installedAndRelaunched(bool relaunched, Acknowledge acknowledge) = 0;
  virtual void updateShownInFocus() = 0;
  virtual void dismissUpdateInstallation() = 0;
};

// A software-update framework: it reads the feed, verifies, downloads and installs updates, and
// shows all of it through the user driver it was started with.
class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;
  // Starts checking `feedURL` for updates of the running program; the failure holds the
  // framework's description of what went wrong.
  [[nodiscard]] virtual support::Expected<void> start(const std::string& feedURL,
                                                      UpdateUserDriver& driver) = 0;
};

}  // namespace vesmiro::platform
