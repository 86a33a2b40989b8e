#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vesmiro::testing {

// Runs the GLib main loop, as the application does, until `done` holds; false when `timeout`
// passes first.
inline bool spinMainLoop(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vesmiro::testing
