#pragma once

#include "backup/signature.h"

#include <filesystem>
#include <optional>

namespace vesmiro::backup {

// The device key on disk: 32 raw bytes, mode 0600 in a folder of mode 0700, written
// atomically. Callers hold the store lock.
class DeviceKeyFile {
 public:
  explicit DeviceKeyFile(std::filesystem::path path) : path_(std::move(path)) {}

  struct Loaded {
    DeviceKey key;
    // True only the first time a key is made; the store then runs its first-key housekeeping.
    bool created = false;
  };

  // The key from the file; a new key when no file exists; none when a file exists but cannot be
  // read or has another length. Such a file is never replaced: it may be the real key, out of
  // reach for the moment.
  [[nodiscard]] std::optional<Loaded> load();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  // A key made while its file could not be written. It serves the rest of the process, and
  // every load tries to write it again, so a backup saved with it stays listed until restart
  // instead of giving way to yet another key on each call.
  std::optional<DeviceKey> unsaved_;
};

}  // namespace vesmiro::backup
