#pragma once

#include "platform/linux/gobject_ref.h"
#include "platform/notification_center.h"

#include <functional>
#include <string>

typedef struct _GApplication GApplication;
typedef struct _GCancellable GCancellable;
typedef struct _GSimpleAction GSimpleAction;
typedef struct _GVariant GVariant;

namespace vesmiro::platform::linux_backend {

// The application action a notification's click activates, with the link as its text target.
inline constexpr const char* kNotificationOpenAction = "notification-open";
// The desktop's notification service (freedesktop.org Desktop Notifications, version 1.2).
inline constexpr const char* kNotificationsBusName = "org.freedesktop.Notifications";

// Notifications through GNotification on the application's own D-Bus connection. GLib picks
// the desktop's service: GNOME Shell's own interface where it runs, the freedesktop.org one
// elsewhere, the portal inside a sandbox. A click activates the application's
// "notification-open" action, which brings the window up and hands the link on; the action
// is added at construction, so a click that starts the program is taken too.
class GioNotificationCenter final : public NotificationCenter {
 public:
  explicit GioNotificationCenter(GApplication* application);
  ~GioNotificationCenter() override;

  GioNotificationCenter(const GioNotificationCenter&) = delete;
  GioNotificationCenter& operator=(const GioNotificationCenter&) = delete;

  // Granted when a notification service owns its name on the session bus, or the bus can
  // start one.
  void requestAuthorization(std::function<void(bool granted)> answer) override;
  // Does nothing until the application is registered on a session bus: without one there is
  // no desktop to show it.
  void show(const Notification& notification) override;
  void setClickObserver(std::function<void(const std::string& link)> observer) override;

 private:
  static void onOpen(GSimpleAction* action, GVariant* parameter, void* self);

  GObjectRef<GApplication> application_;
  GObjectRef<GSimpleAction> openAction_;
  // Cancelled when this object goes, so no bus reply reaches it afterwards.
  GObjectRef<GCancellable> cancellable_;
  std::function<void(const std::string& link)> observer_;
};

}  // namespace vesmiro::platform::linux_backend
