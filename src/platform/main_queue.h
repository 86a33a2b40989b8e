#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vesmiro::platform {

// A wake-up prepared once on the main thread for a sender that must not allocate or block, such as
// an audio thread: `signal` from any thread makes the handler run on the main thread soon, and
// signals that come before it ran merge into one run. No run starts after the wake-up is gone.
class MainQueueWakeup {
 public:
  virtual ~MainQueueWakeup() = default;
  virtual void signal() = 0;
};

// The main thread's queue: the window, the web view and every published value live there.
// Work handed in from other threads runs later on the main thread, in the order it came.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  virtual void async(std::function<void()> work) = 0;
  virtual void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  [[nodiscard]] virtual std::unique_ptr<MainQueueWakeup> makeWakeup(
      std::function<void()> handler) = 0;
  // True when the caller already runs on the main thread.
  [[nodiscard]] virtual bool isCurrent() const = 0;
};

}  // namespace vesmiro::platform
