#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesmiro::support {

// The background queues: a small pool of threads for work that nothing waits on in order
// (pruning old backups at start, splitting recordings). Work runs concurrently, so anything it
// shares needs its own lock.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = 2);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> work);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vesmiro::support
