#pragma once

#include "platform/defaults.h"
#include "platform/main_queue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vesmiro::app {

inline constexpr std::string_view kWebStampKey = "WebStamp";

// One file's line of the stamp: path from the root (beginning with "/"), size and modification
// time in seconds since 1970 in shortest round-trip form with at least one fractional digit.
[[nodiscard]] std::string webStampLine(std::string_view relativePath, std::uint64_t size,
                                       double modifiedSeconds);

// The fingerprint of every regular file below `root`, hidden ones included: SHA-256 of the
// sorted lines joined by "\n", in lower-case hexadecimal. Empty when the folder cannot be read.
[[nodiscard]] std::string webContentStamp(const std::filesystem::path& root);

// Clears the web view's caches when the shipped web application changed since they were
// filled, so an update never shows stale files; cookies and local storage stay.
class WebContentCheck {
 public:
  using ClearCaches = std::function<void(std::function<void()> done)>;

  // `clearCaches` runs on the main thread and calls `done` there when finished.
  WebContentCheck(std::filesystem::path root, platform::Defaults& defaults,
                  platform::MainQueue& mainQueue, ClearCaches clearCaches);

  // Server queue, before binding; `continueBinding` is called when the check is done.
  void run(std::function<void()> continueBinding) const;

 private:
  std::filesystem::path root_;
  platform::Defaults& defaults_;
  platform::MainQueue& mainQueue_;
  ClearCaches clearCaches_;
};

}  // namespace vesmiro::app
