#pragma once

#include "platform/update_framework.h"

#include <optional>
#include <string>

namespace vesmiro::platform::testing {

// An update framework that only remembers its driver; the test then plays the framework by
// calling the driver's callbacks itself.
class ScriptedUpdateFramework final : public UpdateFramework {
 public:
  support::Expected<void> start(const std::string& feedURL, UpdateUserDriver& driver) override {
    ++starts;
    startedFeed = feedURL;
    if (startFailure) return support::fail(*startFailure);
    this->driver = &driver;
    return {};
  }

  // The description a failing start gives; none lets it start.
  std::optional<std::string> startFailure;
  int starts = 0;
  std::string startedFeed;
  UpdateUserDriver* driver = nullptr;
};

}  // namespace vesmiro::platform::testing
