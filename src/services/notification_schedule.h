#pragma once

#include "platform/system_log.h"
#include "support/failure.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::services {

// The system clock counts nanoseconds in 64 bits, which ends in April 2262; a reminder must lie
// within a day of that on either side of 1970 to be held at all.
inline constexpr std::chrono::milliseconds kFarthestReminder =
    std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()) -
    std::chrono::hours(24);

// A reminder the page asked for that has not been shown yet. The desktop keeps no reminders
// for later, so the program keeps them itself, across runs.
struct PendingNotification {
  std::string id;
  // The minute it is due, in local time; seconds are never part of it.
  std::chrono::sys_seconds trigger;
  std::string title;
  std::string body;
  std::string link;

  bool operator==(const PendingNotification&) const = default;
};

// The file's JSON text: {"pending":[{"id","at","title","body","link"}]}, "at" in milliseconds
// since 1970 like the page's own requests.
[[nodiscard]] std::string scheduleText(const std::vector<PendingNotification>& pending);
[[nodiscard]] support::Expected<std::vector<PendingNotification>> parseSchedule(
    std::string_view bytes);

// The pending reminders on disk, written whole and atomically after every change.
class NotificationSchedule {
 public:
  NotificationSchedule(std::filesystem::path file, platform::SystemLog& log);

  // What was kept; none when there is no file yet. A file that cannot be read is logged and
  // counts as empty.
  [[nodiscard]] std::vector<PendingNotification> load();
  // Logs a failure; the reminders still fire in this run.
  void save(const std::vector<PendingNotification>& pending);

 private:
  std::filesystem::path file_;
  platform::SystemLog& log_;
};

}  // namespace vesmiro::services
