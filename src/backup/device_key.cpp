/*
 * Finds the device key by trying the file, then a key kept in memory after a failed write, then
 * fresh random bytes. Whatever already sits at the path but cannot serve as a key ends the search,
 * because backups signed under the real key would not verify under a new one.
 */
#include "backup/device_key.h"

#include "support/atomic_file.h"
#include "support/crypto.h"

#include <sys/stat.h>
#include <algorithm>
#include <system_error>

namespace vesmiro::backup {

namespace {

// Only the user may read or write the key; the folder keeps others from even listing it.
constexpr mode_t kKeyFileMode = 0600;
constexpr std::filesystem::perms kKeyFolderPermissions = std::filesystem::perms::owner_all;

bool tryToStore(const std::filesystem::path& path, const DeviceKey& key) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // Set on every store, since create_directories leaves the mode of an existing folder alone.
  std::filesystem::permissions(path.parent_path(), kKeyFolderPermissions, error);
  auto written = support::writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), kKeyFileMode);
  return written.has_value();
}

}  // namespace

std::optional<DeviceKeyFile::Loaded> DeviceKeyFile::load() {
  if (auto bytes = support::readFile(path_); bytes && bytes->size() == DeviceKey{}.size()) {
    DeviceKey key{};
    std::ranges::transform(*bytes, key.begin(), [](char c) { return std::byte(c); });
    return Loaded{key, false};
  }
  struct stat info {};
  // lstat does not follow links, so even a dangling link counts as present and is left in place.
  if (::lstat(path_.c_str(), &info) == 0) return std::nullopt;

  if (unsaved_) {
    DeviceKey key = *unsaved_;
    if (tryToStore(path_, key)) unsaved_.reset();
    // The housekeeping ran when this key was made.
    return Loaded{key, false};
  }
  auto random = support::secureRandomBytes(DeviceKey{}.size());
  if (!random) return std::nullopt;
  DeviceKey key{};
  std::ranges::copy(*random, key.begin());
  // The key is returned as created even if this write failed, so the housekeeping signs with the
  // same key that later loads take from `unsaved_`.
  if (!tryToStore(path_, key)) unsaved_ = key;
  return Loaded{key, true};
}

}  // namespace vesmiro::backup
