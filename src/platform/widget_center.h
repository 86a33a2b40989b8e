#pragma once

namespace vesmiro::platform {

// The desktop's widgets that show the stored room summary. Main thread only.
class WidgetCenter {
 public:
  virtual ~WidgetCenter() = default;
  // Asks every widget to read the stored summary again.
  virtual void reloadAllTimelines() = 0;
};

}  // namespace vesmiro::platform
