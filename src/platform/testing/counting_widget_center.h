#pragma once

#include "platform/widget_center.h"

namespace vesmiro::platform::testing {

// Linux has no widgets; tests count the reloads the program asks for.
class CountingWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override { ++reloads; }
  int reloads = 0;
};

}  // namespace vesmiro::platform::testing
