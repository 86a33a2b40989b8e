#pragma once

namespace vesmiro::platform::linux_backend {

// Main thread. Launches the first sound settings the desktop has (GNOME's sound panel, KDE's
// audio module, the PulseAudio volume control); answers whether one was started.
[[nodiscard]] bool openDesktopSoundSettings();

}  // namespace vesmiro::platform::linux_backend
