#pragma once

#include "platform/room_correction.h"

#include <limits>
#include <optional>
#include <string>

// Page messages for the services, decoded from their JSON in the bridge with the lenient rules:
// a member that is missing or of another type reads as its default.
namespace vesmiro::bridge {

// "notifyPermission", "notifyLocal", "notifyCancel", "notifyRegister" and any other action that
// begins with "notify".
struct NotificationRequest {
  enum class Kind { permission, schedule, cancel, other };
  Kind kind = Kind::other;
  std::string id;
  // Milliseconds since 1970; NaN when the page sent no number.
  double at = std::numeric_limits<double>::quiet_NaN();
  std::string title;
  std::string body;
  std::string link;
};

// "webSignIn": the authorisation page to open and the scheme its callback comes back on; none
// where the page sent no text.
struct WebSignInRequest {
  std::string id;
  std::optional<std::string> url;
  std::optional<std::string> scheme;
};

// "correction": what the page asks of the room correction.
struct CorrectionRequest {
  enum class Operation { state, apply, remove, unknown };
  Operation operation = Operation::unknown;
  // The filters of an "apply"; none when any part is missing, not a finite number or of an
  // unknown kind, so that nothing half-read reaches the sound server.
  std::optional<platform::CorrectionFilters> filters;
  // The device as people see it; empty for the default output.
  std::string target;
};

// The answer to a "correction" message: the state after it, and a German text when it failed.
struct CorrectionAnswer {
  bool ok = true;
  std::string message;
  platform::CorrectionState state;
};

}  // namespace vesmiro::bridge
