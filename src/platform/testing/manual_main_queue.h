#pragma once

#include "platform/main_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesmiro::platform::testing {

// A main queue for tests: work handed in from any thread waits until the test's own thread
// runs it with runUntil or runUntilIdle, so the test thread plays the main thread.
class ManualMainQueue final : public MainQueue {
 public:
  void async(std::function<void()> work) override;
  void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  [[nodiscard]] std::unique_ptr<MainQueueWakeup> makeWakeup(std::function<void()> handler) override;
  [[nodiscard]] bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

  // Runs work that is due until `done` holds or `timeout` passes; answers `done()`.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs everything that is due now, including work it queues in turn.
  void runUntilIdle();

 private:
  struct Item {
    std::chrono::steady_clock::time_point due;
    std::function<void()> work;
  };
  struct WakeupState {
    std::atomic<bool> pending{false};
    std::function<void()> handler;
  };
  class Wakeup;
  bool runOneDue();
  bool runOneWakeup();

  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Item> items_;
  std::vector<std::shared_ptr<WakeupState>> wakeups_;
};

}  // namespace vesmiro::platform::testing
