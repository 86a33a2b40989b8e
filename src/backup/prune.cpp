/*
 * Cleans one backup folder in passes: daily files beyond the count, backups past the cutoff,
 * temporary files, then signatures left without a backup. The folder is listed again for the last
 * two, so they work on what the rotation left behind.
 */
#include "backup/prune.h"

#include "backup/backup_names.h"
#include "backup/signature.h"

#include <system_error>

namespace vesmiro::backup {

namespace {

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The backup goes first: if the run stops in between, a lone signature remains, which a later
// prune removes.
void removeWithSignature(const std::filesystem::path& file) {
  removeQuietly(file);
  removeQuietly(signaturePathOf(file));
}

}  // namespace

void prune(TimePoint now, const std::filesystem::path& folder) {
  auto daily = dailyFiles(folder);
  // Deletes from the front, so the list must run oldest first; 16 files lose indexes 0 and 1. The
  // check also keeps the unsigned subtraction from wrapping.
  if (daily.size() > kKeptDailyFiles)
    for (std::size_t i = 0; i < daily.size() - kKeptDailyFiles; ++i) removeWithSignature(daily[i]);

  const TimePoint cutoff = calendarDaysBefore(now, kKeptDays);
  for (const auto& file : backupFiles(folder)) {
    auto dayStart = startOfDay(dayOfBackupName(file.filename().string()));
    // The cutoff keeps the time of day: at 10:00 on the 20th it is 10:00 on the 6th, so the backup
    // of the 6th goes and the 7th stays. Names without a real date are skipped.
    if (dayStart && *dayStart < cutoff) removeWithSignature(file);
  }

  const std::string backupPart = std::string(kBackupSuffix) + std::string(kPartSuffix);
  const std::string signaturePart =
      std::string(kBackupSuffix) + std::string(kSignatureSuffix) + std::string(kPartSuffix);
  const std::string signatureEnd = std::string(kBackupSuffix) + std::string(kSignatureSuffix);
  auto names = namesIn(folder);
  for (const auto& name : names) {
    std::string_view view = name;
    if (view.starts_with(kBackupPrefix) &&
        (view.ends_with(backupPart) || view.ends_with(signaturePart)))
      removeQuietly(folder / name);
  }
  for (const auto& name : names) {
    if (!std::string_view(name).ends_with(signatureEnd)) continue;
    std::error_code error;
    auto backup = folder / name.substr(0, name.size() - kSignatureSuffix.size());
    // A failed existence check proves nothing, so the signature is then kept.
    if (!std::filesystem::exists(backup, error) && !error) removeQuietly(folder / name);
  }
}

}  // namespace vesmiro::backup
