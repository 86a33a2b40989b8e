#pragma once

#include "backup/local_time.h"

#include <filesystem>

namespace vesmiro::backup {

// Backups are kept for this many calendar days, and at most this many daily backups.
inline constexpr int kKeptDays = 14;
inline constexpr std::size_t kKeptDailyFiles = 14;

// Rotates one folder: the oldest daily files beyond the count, every backup dated 14 or more
// calendar days before `now`, the leftovers of interrupted saves and signature files whose
// backup is gone. Deletions that fail are ignored; the next prune tries again. Callers hold the
// store lock, so the temporary files of a save in progress are never touched.
void prune(TimePoint now, const std::filesystem::path& folder);

}  // namespace vesmiro::backup
