#pragma once

#include "platform/main_queue.h"

#include <thread>

namespace vesmiro::platform::linux_backend {

// The main queue on GLib's default main context, which the GTK application runs. Work is
// attached as a source from any thread and runs on the next iterations of the loop, in the
// order it was handed in. Construct it on the thread that will run the loop.
class GLibMainQueue final : public MainQueue {
 public:
  GLibMainQueue();

  void async(std::function<void()> work) override;
  void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  [[nodiscard]] std::unique_ptr<MainQueueWakeup> makeWakeup(std::function<void()> handler) override;
  [[nodiscard]] bool isCurrent() const override;

 private:
  std::thread::id mainThread_;
};

}  // namespace vesmiro::platform::linux_backend
