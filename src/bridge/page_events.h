#pragma once

#include "platform/web_view.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

// Events the services send to the page, as plain values; the bridge writes their JSON.
namespace vesmiro::bridge {

// "notify": whether notifications reach the user.
struct NotificationPermissionEvent {
  std::string id;
  bool granted = false;
};

// "webSignIn": how a sign-in in the browser ended. A session that was cancelled or refused
// says `cancelled`; one the browser could not open says "failed" as its `reason`; a completed
// one carries the callback `url`.
struct WebSignInEvent {
  std::string id;
  bool ok = false;
  bool cancelled = false;
  std::optional<std::string> reason;
  std::optional<std::string> url;
};

// "update": a state of the program's update and, where one waits, its version.
struct UpdateEvent {
  std::string state;
  std::optional<std::string> version;
};

using PageEvent = std::variant<NotificationPermissionEvent, WebSignInEvent, UpdateEvent>;

// Where services send their events: the page bridge in the program, a recorder in tests.
// Every call may come from any thread.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // To one page; nothing is sent when it is gone.
  virtual void deliver(const PageEvent& event, std::weak_ptr<platform::WebView> target) = 0;
  // To the current web view, for senders without a web view of their own.
  virtual void deliverToCurrent(const PageEvent& event) = 0;
};

}  // namespace vesmiro::bridge
