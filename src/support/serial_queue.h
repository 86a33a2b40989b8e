#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vesmiro::support {

// A serial dispatch queue: one thread running one io_context, so every piece of work posted to
// it, and every socket or timer callback bound to its context, runs one at a time in order.
// The label names the thread (cut to the 15 characters Linux keeps) so it shows in debuggers.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work);
  // Stops running work and waits for the thread; work not yet run is dropped. Called by owners
  // whose members the queue's callbacks use, before those members go away.
  void shutdown();
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work);

  // True on the queue's own thread; used to assert the threading rules in debug builds.
  [[nodiscard]] bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  [[nodiscard]] asio::io_context& context() { return context_; }
  [[nodiscard]] const std::string& label() const { return label_; }

 private:
  std::string label_;
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace vesmiro::support
