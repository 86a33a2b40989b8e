#pragma once

#include "platform/widget_center.h"

namespace vesmiro::platform::linux_backend {

// Linux desktops have no widgets that read the program's defaults; there is nothing to reload.
class LinuxWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override {}
};

}  // namespace vesmiro::platform::linux_backend
