#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesmiro::testing {

// A loudspeaker on the far side of a pseudo-terminal. The near side is reached through a link
// named like a USB adapter, as the program finds one in /dev. The speaker notes when the port
// is opened and closed and when each piece of data arrives, so tests measure the exchange
// itself rather than their own run time.
class FakeSpeaker {
 public:
  using Clock = std::chrono::steady_clock;

  struct Behaviour {
    // Written back after every carriage return that arrives.
    std::string replyToEachLine;
    // Written once, this long after the port was opened (by then the line is set and flushed).
    std::string greeting;
    std::chrono::milliseconds greetingDelay{100};
    // A speaker that never reads lets the port's buffer fill up.
    bool reads = true;
  };

  struct Arrival {
    Clock::time_point at;
    std::string bytes;
  };

  // One open-to-close of the port by the program.
  struct Session {
    // The last moment the port was seen closed before it opened, so durations measured from
    // here are never shorter than the real ones.
    Clock::time_point openedBy;
    Clock::time_point closedAt;
    std::vector<Arrival> arrivals;
  };

  FakeSpeaker(const std::filesystem::path& link, Behaviour behaviour);
  ~FakeSpeaker();
  FakeSpeaker(const FakeSpeaker&) = delete;
  FakeSpeaker& operator=(const FakeSpeaker&) = delete;

  // The pseudo-terminal's own device path.
  [[nodiscard]] const std::string& devicePath() const { return devicePath_; }
  // Keeps the port open from another program; `exclusive` also claims it with TIOCEXCL.
  void holdPort(bool exclusive);
  // Waits for the next finished session; none within `timeout`.
  [[nodiscard]] std::optional<Session> nextSession(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  [[nodiscard]] bool everOpened();

 private:
  void run();

  int master_ = -1;
  int heldPort_ = -1;
  std::string devicePath_;
  Behaviour behaviour_;
  std::mutex mutex_;
  std::condition_variable sessionEnded_;
  std::vector<Session> finished_;
  bool everOpened_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vesmiro::testing
