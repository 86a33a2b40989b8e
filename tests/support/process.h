#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::testing {

// A child process in a process group of its own, so that ending it also ends everything it
// started (xvfb-run's X server, the web engine's helper processes). Standard output and error
// go to one file that the test can read; the group is ended when the object goes.
class ProcessGroup {
 public:
  // Starts `arguments` (the program first, looked up in PATH) with the current environment,
  // minus `unset` names, plus `environment` ("NAME=value", replacing names already set).
  ProcessGroup(std::vector<std::string> arguments, std::vector<std::string> environment,
               std::vector<std::string> unset, std::filesystem::path outputFile);
  ~ProcessGroup();

  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // True while the leader has not exited.
  [[nodiscard]] bool running();
  // Sends SIGTERM to the group, then SIGKILL if the leader has not exited after `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // The leader's exit status once `running` saw it end by itself; -1 after a signal.
  [[nodiscard]] std::optional<int> exitStatus() const { return exitStatus_; }
  // What the group wrote to standard output and error so far.
  [[nodiscard]] std::string output() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exitStatus_;
  std::filesystem::path outputFile_;
};

}  // namespace vesmiro::testing
