#pragma once

#include <chrono>
#include <functional>

namespace vesmiro::platform {

// The main thread's queue: the window, the web view and every published value live there.
// Work handed in from other threads runs later on the main thread, in the order it came.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  virtual void async(std::function<void()> work) = 0;
  virtual void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // True when the caller already runs on the main thread.
  [[nodiscard]] virtual bool isCurrent() const = 0;
};

}  // namespace vesmiro::platform
