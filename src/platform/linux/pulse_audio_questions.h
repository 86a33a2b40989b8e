#pragma once

#include "platform/linux/pulse_handles.h"

#include <pulse/operation.h>

#include <algorithm>
#include <utility>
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

  void keep(PulseOperation operation) {
    if (!operation) return;
    std::erase_if(pending_, [](const PulseOperation& question) {
      return pa_operation_get_state(question.get()) != PA_OPERATION_RUNNING;
    });
    pending_.push_back(std::move(operation));
  }

  void cancelAll() {
    for (const auto& question : pending_) pa_operation_cancel(question.get());
    pending_.clear();
  }

 private:
  std::vector<PulseOperation> pending_;
};

}  // namespace vesmiro::platform::linux_backend
