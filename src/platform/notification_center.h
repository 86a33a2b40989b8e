#pragma once

#include <functional>
#include <string>

namespace vesmiro::platform {

// One notification as the desktop shows it. `link` comes back unchanged when the user clicks it.
struct Notification {
  std::string identifier;
  std::string title;
  std::string body;
  std::string link;
};

// The desktop's notification centre. It shows notifications now; keeping them for a later
// moment is the caller's job, since not every desktop can. Main thread only.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;

  // Asks whether notifications can reach the user; `answer` runs once, later, on the main
  // thread, unless this object is gone by then.
  virtual void requestAuthorization(std::function<void(bool granted)> answer) = 0;
  // Shows `notification`; one already shown under the same identifier is replaced.
  virtual void show(const Notification& notification) = 0;
  // Receives the link of each notification the user clicks, on the main thread.
  virtual void setClickObserver(std::function<void(const std::string& link)> observer) = 0;
};

}  // namespace vesmiro::platform
