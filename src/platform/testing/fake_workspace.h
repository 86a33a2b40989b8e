/*
 * Stands in for the desktop with in-memory tables: the test fills the running set and the location
 * map, the program queries them through the Workspace overrides, and what it launches or opens
 * lands in two lists that the test reads back. The tables are independent, so installing an
 * application does not mark it as running and launching it changes neither table. One mutex guards
 * all four containers, and each method holds it for its whole body.
 */
#pragma once

#include "platform/workspace.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// A desktop whose running and installed applications the test sets; it keeps every launch and
// every URL it was asked to open.
class FakeWorkspace final : public Workspace {
 public:
  void setRunning(const std::string& bundleIdentifier, bool running) {
    std::lock_guard lock(mutex_);
    if (running)
      running_.insert(bundleIdentifier);
    else
      running_.erase(bundleIdentifier);
  }
  // A second install under the same identifier replaces the location.
  void install(const std::string& bundleIdentifier, std::filesystem::path location) {
    std::lock_guard lock(mutex_);
    locations_[bundleIdentifier] = std::move(location);
  }

  [[nodiscard]] bool isRunning(std::string_view bundleIdentifier) override {
    std::lock_guard lock(mutex_);
    return running_.contains(std::string(bundleIdentifier));
  }
  [[nodiscard]] std::optional<std::filesystem::path> applicationLocation(
      std::string_view bundleIdentifier) override {
    std::lock_guard lock(mutex_);
    auto found = locations_.find(std::string(bundleIdentifier));
    if (found == locations_.end()) return std::nullopt;
    return found->second;
  }
  void launchInBackground(const std::filesystem::path& location) override {
    std::lock_guard lock(mutex_);
    launches_.push_back(location);
  }
  [[nodiscard]] support::Expected<void> openWithDefaultHandler(std::string_view url) override {
    std::lock_guard lock(mutex_);
    openedUrls_.emplace_back(url);
    return {};
  }

  // Hands out a copy, so the caller can walk it while other threads keep appending.
  [[nodiscard]] std::vector<std::filesystem::path> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  [[nodiscard]] std::vector<std::string> openedUrls() const {
    std::lock_guard lock(mutex_);
    return openedUrls_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> running_;
  std::map<std::string, std::filesystem::path> locations_;
  std::vector<std::filesystem::path> launches_;
  std::vector<std::string> openedUrls_;
};

}  // namespace vesmiro::platform::testing
