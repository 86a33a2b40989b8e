#include "platform/testing/manual_main_queue.h"

#include <algorithm>

namespace vesmiro::platform::testing {

void ManualMainQueue::async(std::function<void()> work) {
  asyncAfter(std::chrono::milliseconds(0), std::move(work));
}

void ManualMainQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back({std::chrono::steady_clock::now() + delay, std::move(work)});
  }
  wake_.notify_all();
}

bool ManualMainQueue::runOneDue() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    // The earliest due item first; among equal times the one queued first (stable order).
    auto next = std::min_element(items_.begin(), items_.end(),
                                 [](const Item& a, const Item& b) { return a.due < b.due; });
    if (next == items_.end() || next->due > now) return false;
    work = std::move(next->work);
    items_.erase(next);
  }
  work();
  return true;
}

void ManualMainQueue::runUntilIdle() {
  while (runOneDue()) {
  }
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Conditions may depend on other threads than this queue's, so look again every few ms.
    auto wakeAt = std::min(deadline, now + std::chrono::milliseconds(5));
    for (const auto& item : items_) wakeAt = std::min(wakeAt, item.due);
    wake_.wait_until(lock, std::max(wakeAt, now + std::chrono::milliseconds(1)));
  }
}

}  // namespace vesmiro::platform::testing
