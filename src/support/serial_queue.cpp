/*
 * Runs posted and delayed work on one thread: the constructor starts it in the context's run loop,
 * and the work guard keeps that loop from returning while nothing is queued.
 */
#include "support/serial_queue.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <pthread.h>
#include <memory>

namespace vesmiro::support {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), work_(asio::make_work_guard(context_)) {
  thread_ = std::thread([this] {
    // Linux keeps 15 characters of a thread name; the end of a reverse-DNS label says most.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(pthread_self(), name.c_str());
    context_.run();
  });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::shutdown() {
  work_.reset();
  context_.stop();
  // False after an earlier shutdown, so the destructor can repeat an owner's call.
  if (thread_.joinable()) {
    if (isCurrent())
      thread_.detach();
    else
      thread_.join();
  }
}

void SerialQueue::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

void SerialQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  // The handler shares ownership of the timer, because destroying a timer cancels its wait.
  auto timer = std::make_shared<asio::steady_timer>(context_, delay);
  timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
    if (!error) work();
  });
}

}  // namespace vesmiro::support
