#pragma once

#include "platform/notification_center.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vesmiro::platform::testing {

// A notification centre that keeps what it was asked to show; the test answers
// the authorisation questions and plays the user's clicks.
class RecordingNotificationCenter final : public NotificationCenter {
 public:
  void requestAuthorization(std::function<void(bool granted)> answer) override {
    questions.push_back(std::move(answer));
  }
  void show(const Notification& notification) override { shown.push_back(notification); }
  void setClickObserver(std::function<void(const std::string& link)> observer) override {
    observer_ = std::move(observer);
  }

  // The user clicks a notification that carries `link`.
  void click(const std::string& link) {
    if (observer_) observer_(link);
  }

  // Questions not yet answered, oldest first.
  std::vector<std::function<void(bool granted)>> questions;
  std::vector<Notification> shown;

 private:
  std::function<void(const std::string& link)> observer_;
};

}  // namespace vesmiro::platform::testing
