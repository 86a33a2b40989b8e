#pragma once

#include "platform/system_log.h"

#include <mutex>
#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// A system log that keeps its lines for the test to read.
class RecordingSystemLog final : public SystemLog {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vesmiro::platform::testing
