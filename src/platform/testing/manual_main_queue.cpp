/*
 * Holds delayed work and wakeups until a thread calls runUntil or runUntilIdle, which run them on
 * that thread. Other threads add items or raise a wakeup's flag, then notify the condition
 * variable on which runUntil naps. Signalled wakeups go before due items. The mutex covers both
 * lists but is released before a handler or work item runs, so these can queue more work or make
 * and destroy wakeups without deadlock.
 */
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

class ManualMainQueue::Wakeup final : public MainQueueWakeup {
 public:
  Wakeup(ManualMainQueue& queue, std::shared_ptr<WakeupState> state)
      : queue_(queue), state_(std::move(state)) {}
  // Locks the queue's mutex, so the queue must outlive its wakeups. A handler that runOneWakeup
  // has already picked still runs, as the state is shared.
  ~Wakeup() override {
    std::lock_guard lock(queue_.mutex_);
    std::erase(queue_.wakeups_, state_);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Like the real queue's, a signal takes no lock: notifying without the mutex may cost a
  // waiting runUntil one of its short naps, never the signal.
  void signal() override {
    state_->pending.store(true, std::memory_order_release);
    queue_.wake_.notify_all();
  }

 private:
  ManualMainQueue& queue_;
  std::shared_ptr<WakeupState> state_;
};

std::unique_ptr<MainQueueWakeup> ManualMainQueue::makeWakeup(std::function<void()> handler) {
  auto state = std::make_shared<WakeupState>();
  state->handler = std::move(handler);
  {
    std::lock_guard lock(mutex_);
    wakeups_.push_back(state);
  }
  return std::make_unique<Wakeup>(*this, std::move(state));
}

bool ManualMainQueue::runOneWakeup() {
  std::shared_ptr<WakeupState> signalled;
  {
    std::lock_guard lock(mutex_);
    for (const auto& wakeup : wakeups_) {
      // Clearing the flag before the handler runs merges earlier signals into one run, while a
      // signal raised during the handler earns another.
      if (wakeup->pending.exchange(false, std::memory_order_acq_rel)) {
        signalled = wakeup;
        break;
      }
    }
  }
  if (!signalled) return false;
  signalled->handler();
  return true;
}

bool ManualMainQueue::runOneDue() {
  if (runOneWakeup()) return true;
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
    // Due work runs before the deadline is checked, so even a zero timeout runs it and asks `done`
    // once.
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Conditions may depend on other threads than this queue's, so look again every few ms.
    auto wakeAt = std::min(deadline, now + std::chrono::milliseconds(5));
    for (const auto& item : items_) wakeAt = std::min(wakeAt, item.due);
    // An item due in 2 ms shortens the 5 ms nap to 2; one already overdue still leaves a wait of
    // up to 1 ms.
    wake_.wait_until(lock, std::max(wakeAt, now + std::chrono::milliseconds(1)));
  }
}

}  // namespace vesmiro::platform::testing
