#pragma once

#include "bridge/page_events.h"
#include "bridge/page_requests.h"
#include "bridge/page_services.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "services/notification_schedule.h"
#include "services/perform_in_page.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::services {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct NotificationTiming {
  // A timer waits at most this long before it reads the clock again. The main queue's timers
  // count the time the machine is awake, so a suspended laptop or a clock set forward delays a
  // reminder by no more than this.
  std::chrono::milliseconds longestWait{std::chrono::seconds(30)};
};

struct NotificationsDependencies {
  platform::NotificationCenter& center;
  bridge::PageEvents& events;
  PerformInPage& performInPage;
  platform::MainQueue& mainQueue;
  NotificationSchedule& schedule;
  WallClock now;
  NotificationTiming timing = {};
};

// The value of the page parameter `tab` for a clicked notification's link; none for links the
// page has no tab for.
[[nodiscard]] std::optional<std::string_view> accountTabForLink(std::string_view link);

// The moment a reminder asked for `moment` is due: that minute of the local calendar, with its
// seconds dropped.
[[nodiscard]] std::chrono::sys_seconds reminderMinute(std::chrono::system_clock::time_point moment);

// The page's reminders: asks whether notifications reach the user, keeps one-shot reminders to
// the minute until they are due (across runs, since the desktop keeps none), and turns a click
// on a notification into the page's "openAccount". Main thread only.
class Notifications final : public bridge::NotificationService {
 public:
  explicit Notifications(NotificationsDependencies dependencies);
  ~Notifications() override;

  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Brings back the reminders of earlier runs once the desktop can show notifications: those
  // whose minute passed while the program was closed are shown now, once; the others wait for
  // their minute.
  void start();

  void handle(const bridge::NotificationRequest& request, bridge::WeakWebView webView) override;

  [[nodiscard]] const std::vector<PendingNotification>& pending() const { return pending_; }

 private:
  void askPermission(const std::string& id);
  void schedule(const bridge::NotificationRequest& request);
  void cancel(const std::string& id);
  void reply(const bridge::PageEvent& event);
  void clicked(const std::string& link);
  // Shows what is due, then waits for the next reminder.
  void showDue();
  void arm();

  NotificationsDependencies dependencies_;
  bridge::WeakWebView webView_;
  std::vector<PendingNotification> pending_;
  // Only the timer armed last may fire; earlier ones find the number changed and do nothing.
  std::uint64_t timerNumber_ = 0;
  // Callbacks still queued hold this weakly, so they do nothing once this object is gone.
  std::shared_ptr<Notifications*> alive_;
};

}  // namespace vesmiro::services
