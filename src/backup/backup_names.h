#pragma once

#include "backup/local_time.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::backup {

inline constexpr std::string_view kBackupPrefix = "vesmiro-sicherung-";
inline constexpr std::string_view kBackupSuffix = ".json.gz";
// Written while a save is in progress; what an interrupted save leaves behind.
inline constexpr std::string_view kPartSuffix = ".teil";

// prefix + "yyyy-MM-dd" (+ "-HHmmss") + ".json.gz", digits ASCII only.
[[nodiscard]] bool isBackupName(std::string_view name);
// The same without the time: the one daily backup of a day.
[[nodiscard]] bool isDailyName(std::string_view name);

[[nodiscard]] std::string dailyName(TimePoint now);
[[nodiscard]] std::string timedName(TimePoint now);
// The "yyyy-MM-dd" of a backup name.
[[nodiscard]] std::string_view dayOfBackupName(std::string_view name);

// The backup files of a folder in name order, which is the order of their days; a folder that
// cannot be read lists as empty.
[[nodiscard]] std::vector<std::filesystem::path> backupFiles(const std::filesystem::path& folder);
[[nodiscard]] std::vector<std::filesystem::path> dailyFiles(const std::filesystem::path& folder);
// Every name in a folder, sorted; empty when it cannot be read.
[[nodiscard]] std::vector<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace vesmiro::backup
