#pragma once

#include "backup/signature.h"

#include <filesystem>

namespace vesmiro::backup {

// What runs once, right after the first device key was made (callers hold the store lock):
// backups of the old documents location move into the root, and every backup without a
// signature file is signed as a daily backup, so they stay listed under the new key.
void moveFromDocuments(const std::filesystem::path& oldFolder, const std::filesystem::path& root);
void signUnsignedBackups(const std::filesystem::path& root, const DeviceKey& key);

}  // namespace vesmiro::backup
