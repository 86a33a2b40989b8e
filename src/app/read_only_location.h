#pragma once

#include "platform/bundle.h"

namespace vesmiro::app {

// Whether the program runs from a place where it cannot replace itself, so the updater must
// not try. A path through "/AppTranslocation/" is a randomised read-only copy even on a
// writable volume; otherwise the volume's read-only flag decides, and an unknown flag counts
// as writable.
[[nodiscard]] bool isRunningFromReadOnlyLocation(const platform::Bundle& bundle);

}  // namespace vesmiro::app
