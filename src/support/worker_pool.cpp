/*
 * Runs posted functions on threads that share one mutex-guarded queue. post appends and wakes one
 * thread, and run takes from the front. The destructor raises the stop flag, wakes all threads and
 * joins them.
 */
#include "support/worker_pool.h"

namespace vesmiro::support {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      // Work already handed in still runs at shutdown, so nothing is half done.
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Runs with the mutex released, so the work may itself call post while other threads go on
    // taking work.
    next();
  }
}

}  // namespace vesmiro::support
