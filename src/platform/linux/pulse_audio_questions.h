#pragma once

#include <pulse/operation.h>

#include <algorithm>
#include <vector>

namespace vesmiro::platform::linux_backend {

// Questions an engine asked the server from the loop thread, whose answers point at the
// engine. Closing the engine cancels them, so no answer reaches an engine that is gone.
// Every call happens with the loop's lock held.
class PulseQuestions {
 public:
  PulseQuestions() = default;
  PulseQuestions(const PulseQuestions&) = delete;
  PulseQuestions& operator=(const PulseQuestions&) = delete;
  ~PulseQuestions() { cancelAll(); }

  void keep(pa_operation* operation) {
    if (!operation) return;
    std::erase_if(pending_, [](pa_operation* question) {
      if (pa_operation_get_state(question) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(question);
      return true;
    });
    pending_.push_back(operation);
  }

  void cancelAll() {
    for (auto* question : pending_) {
      pa_operation_cancel(question);
      pa_operation_unref(question);
    }
    pending_.clear();
  }

 private:
  std::vector<pa_operation*> pending_;
};

}  // namespace vesmiro::platform::linux_backend
