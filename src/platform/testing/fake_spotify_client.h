#pragma once

#include "platform/spotify_client.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

namespace vesmiro::platform::testing {

// A client that lives only in the test: it runs or not, quits when asked (or refuses, or stays),
// plays or not, and counts what it was asked to do. Folders are the test's own.
class FakeSpotifyClient final : public SpotifyClient {
 public:
  FakeSpotifyClient(std::filesystem::path accounts, std::filesystem::path storage)
      : accounts_(std::move(accounts)), storage_(std::move(storage)) {}

  std::atomic<bool> running = false;
  std::atomic<bool> playing = false;
  // Whether a quit request makes it go; false models a client that hangs.
  std::atomic<bool> quitsWhenAsked = true;
  std::atomic<bool> refusesControl = false;
  std::atomic<int> quitRequests = 0;
  std::atomic<int> relaunches = 0;
  std::atomic<int> pauses = 0;

  bool isRunning() override { return running; }
  QuitRequest requestQuit(std::chrono::milliseconds) override {
    ++quitRequests;
    if (refusesControl) return QuitRequest::notPermitted;
    if (quitsWhenAsked) running = false;
    return QuitRequest::sent;
  }
  bool pauseIfPlaying(std::chrono::milliseconds) override {
    ++pauses;
    if (!running || !playing) return false;
    playing = false;
    return true;
  }
  void relaunch() override {
    ++relaunches;
    running = true;
  }
  std::filesystem::path accountsFolder() override { return accounts_; }
  std::filesystem::path localStorageFolder() override { return storage_; }

 private:
  std::filesystem::path accounts_;
  std::filesystem::path storage_;
};

}  // namespace vesmiro::platform::testing
