/*
 * Builds and recognises backup file names and lists folders by them. The builders and the shape
 * checks share one prefix and suffix but spell out the date layout separately, so a change of
 * format must touch both.
 */
#include "backup/backup_names.h"

#include <algorithm>
#include <system_error>

namespace vesmiro::backup {

namespace {

constexpr std::size_t kDayLength = 10;  // "yyyy-MM-dd"

// A "d" in the shape stands for one ASCII digit; other characters must match exactly. Only the
// form is checked, not the calendar.
bool matchesDigits(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool ok = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The part between prefix and suffix; empty when the name does not have that frame.
std::string_view middleOf(std::string_view name) {
  if (!name.starts_with(kBackupPrefix) || !name.ends_with(kBackupSuffix)) return {};
  // Keeps the unsigned subtraction below from wrapping, should prefix and suffix ever be able to
  // overlap in a short name.
  if (name.size() < kBackupPrefix.size() + kBackupSuffix.size()) return {};
  return name.substr(kBackupPrefix.size(),
                     name.size() - kBackupPrefix.size() - kBackupSuffix.size());
}

}  // namespace

bool isDailyName(std::string_view name) { return matchesDigits(middleOf(name), "dddd-dd-dd"); }

bool isBackupName(std::string_view name) {
  std::string_view middle = middleOf(name);
  return matchesDigits(middle, "dddd-dd-dd") || matchesDigits(middle, "dddd-dd-dd-dddddd");
}

std::string dailyName(TimePoint now) {
  return std::string(kBackupPrefix) + dayText(now) + std::string(kBackupSuffix);
}

std::string timedName(TimePoint now) {
  return std::string(kBackupPrefix) + dayText(now) + "-" + timeText(now) +
         std::string(kBackupSuffix);
}

std::string_view dayOfBackupName(std::string_view name) {
  // Expects a name that isBackupName accepts; substr throws on one shorter than the prefix. The
  // result points into the caller's text.
  return name.substr(kBackupPrefix.size(), kDayLength);
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified, and BackupStore::status takes the last daily file as the
  // newest. Within a day, timed names precede the daily one, because "-" sorts before ".".
  std::ranges::sort(names);
  return names;
}

std::vector<std::filesystem::path> backupFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& name : namesIn(folder))
    if (isBackupName(name)) files.push_back(folder / name);
  return files;
}

std::vector<std::filesystem::path> dailyFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& name : namesIn(folder))
    if (isDailyName(name)) files.push_back(folder / name);
  return files;
}

}  // namespace vesmiro::backup
