#pragma once

#include <functional>

namespace vesmiro::platform {

// Tells the program when the system's lists of audio inputs or outputs change, so the page can
// refresh its device choices when an interface is plugged in or removed.
class AudioDeviceWatcher {
 public:
  virtual ~AudioDeviceWatcher() = default;

  // Main thread. Starts watching; afterwards `changed` runs on the main thread whenever an input
  // or output is added or removed. `installed` runs once, on the main thread, with whether the
  // watch is in place; after a failure the caller may call `install` again later.
  virtual void install(std::function<void()> changed, std::function<void(bool)> installed) = 0;
};

}  // namespace vesmiro::platform
