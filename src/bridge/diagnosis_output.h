#pragma once

#include "platform/main_queue.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>

namespace vesmiro::bridge {

// Writes the page's diagnosis lines to standard output, where the tests that drive the program
// read them, and ends the program shortly after a line when it was asked to.
class DiagnosisOutput {
 public:
  // Leaves the page's last messages time to arrive before the process ends.
  static constexpr std::chrono::milliseconds kExitDelay{500};

  DiagnosisOutput(std::FILE* output, bool exitAfterLine, platform::MainQueue& mainQueue,
                  std::function<void()> quit);

  // Main thread.
  void write(std::string_view line);

 private:
  std::FILE* output_;
  bool exitAfterLine_;
  platform::MainQueue& mainQueue_;
  std::function<void()> quit_;
};

}  // namespace vesmiro::bridge
