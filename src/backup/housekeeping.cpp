#include "backup/housekeeping.h"

#include "backup/accounts.h"
#include "backup/backup_names.h"
#include "backup/envelope.h"

#include <system_error>

namespace vesmiro::backup {

void moveFromDocuments(const std::filesystem::path& oldFolder, const std::filesystem::path& root) {
  std::error_code error;
  if (!std::filesystem::is_directory(oldFolder, error)) return;
  std::filesystem::create_directories(root, error);
  for (const auto& name : namesIn(oldFolder)) {
    if (!isBackupName(name) || std::filesystem::exists(root / name, error)) continue;
    // The old location is in another folder tree, maybe on another file system: rename(2)
    // fails there, so the file is copied and then removed.
    std::filesystem::rename(oldFolder / name, root / name, error);
    if (error && std::filesystem::copy_file(oldFolder / name, root / name, error))
      std::filesystem::remove(oldFolder / name, error);
  }
  if (std::filesystem::is_empty(oldFolder, error) && !error)
    std::filesystem::remove(oldFolder, error);
}

void signUnsignedBackups(const std::filesystem::path& root, const DeviceKey& key) {
  for (const auto& folder : allFolders(root)) {
    for (const auto& file : backupFiles(folder)) {
      std::error_code error;
      if (std::filesystem::exists(signaturePathOf(file), error) || error) continue;
      (void)sign(file, key, SignatureFields{.kind = std::string(kKindDaily)});
    }
  }
}

}  // namespace vesmiro::backup
