#pragma once

#include "support/failure.h"

#include <sys/types.h>
#include <filesystem>
#include <string_view>

namespace vesmiro::support {

// Writes `bytes` to a temporary file beside `target` (the target's name + ".teil"), flushes it
// to disk and renames it over the target, so a reader sees the old file or the new one and
// never a half-written one. `mode` applies to the new file (0600 for secrets and keys).
[[nodiscard]] Expected<void> writeFileAtomically(const std::filesystem::path& target,
                                                 std::string_view bytes, mode_t mode = 0644);

// Reads a whole file; the failure carries the system's description.
[[nodiscard]] Expected<std::string> readFile(const std::filesystem::path& path);

}  // namespace vesmiro::support
