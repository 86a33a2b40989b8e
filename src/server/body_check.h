#pragma once

#include <optional>
#include <string_view>

namespace vesmiro::server {

// A check that follows a request body while it arrives, so a large upload is checked during its
// transfer instead of in a second pass over the whole body afterwards.
class BodyCheck {
 public:
  virtual ~BodyCheck() = default;
  // The next bytes of the body, in order, each byte once.
  virtual void arrived(std::string_view piece) = 0;
  // Once the whole body arrived: the German message for the first rule it breaks, none when it
  // passes.
  [[nodiscard]] virtual std::optional<std::string_view> problem() = 0;
};

}  // namespace vesmiro::server
