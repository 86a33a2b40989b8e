#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesmiro::testing {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ProcessGroup::ProcessGroup(std::vector<std::string> arguments, std::vector<std::string> environment,
                           std::vector<std::string> unset, std::filesystem::path outputFile)
    : outputFile_(std::move(outputFile)) {
  // Everything the child needs is prepared before fork, so the child only calls
  // async-signal-safe functions.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string name = nameOf(*entry);
    bool dropped = false;
    for (const auto& removed : unset) dropped = dropped || name == removed;
    for (const auto& added : environment) dropped = dropped || name == nameOf(added);
    if (!dropped) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) throw std::runtime_error("cannot create " + outputFile_.string());

  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(output);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Set the group from the parent as well, so a stop() right after the start cannot miss it.
  ::setpgid(pid_, pid_);
  ::close(output);
}

ProcessGroup::~ProcessGroup() { stop(); }

bool ProcessGroup::running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return !reaped_;
}

void ProcessGroup::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // The group may hold processes after the leader is gone (the X server); signal it anyway.
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(-pid_, SIGKILL);
  if (!reaped_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  pid_ = -1;
}

std::string ProcessGroup::output() const {
  std::ifstream file(outputFile_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vesmiro::testing
