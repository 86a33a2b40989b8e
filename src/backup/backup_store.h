#pragma once

#include "backup/backup_error.h"
#include "backup/device_key.h"
#include "backup/local_time.h"
#include "support/failure.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::backup {

// What the page is told about where its backups are.
inline constexpr std::string_view kFolderText = "in der App (Programmdaten von Vesmiro)";

// Where the store keeps its files; the platform's per-user folders are passed in.
struct BackupLocations {
  std::filesystem::path applicationSupport;
  std::filesystem::path documents;

  // Backups without an account; account folders lie inside it.
  [[nodiscard]] std::filesystem::path root() const { return applicationSupport / "Sicherungen"; }
  [[nodiscard]] std::filesystem::path keyFile() const {
    return applicationSupport / "Schluessel" / "sicherung.key";
  }
  // Where backups were kept before; emptied when the first key is made.
  [[nodiscard]] std::filesystem::path oldFolder() const { return documents / "Sicherungen"; }
};

// A backup that was just stored.
struct SavedBackup {
  std::string file;  // its name in its folder
  std::uintmax_t bytes = 0;
};

// The daily backups of an account.
struct BackupStatus {
  std::size_t dailyCount = 0;
  // The newest of them: its name and the local time it was written.
  std::optional<std::string> newest;
  std::optional<std::string> newestTime;
};

// One backup that verifies, as the page lists it.
struct BackupEntry {
  std::string name;
  std::uintmax_t bytes = 0;
  std::string kind;  // "tag", "vorher", "speicherfehler" or "abgeloest"
  std::string time;  // local time it was written
};

// The backups of the web application on this machine: signed gzip files per account, one daily
// backup per day, rotated to 14 days. Every operation reads the disk afresh and holds the store
// lock for its whole run, so at most one touches the files at a time; it is safe to call from
// any thread. Account ids passed in have been checked with `checkedKonto`.
class BackupStore {
 public:
  using Clock = std::function<TimePoint()>;

  BackupStore(
      BackupLocations locations, platform::SystemLog& systemLog,
      Clock clock = [] { return std::chrono::system_clock::now(); });

  // Stores one envelope.
  [[nodiscard]] support::Expected<SavedBackup> save(std::string_view envelope, TimePoint now,
                                                    const std::optional<std::string>& konto);
  // The number of daily backups and the newest of them.
  [[nodiscard]] BackupStatus status(const std::optional<std::string>& konto);
  // Every backup that verifies, newest first.
  [[nodiscard]] std::vector<BackupEntry> list(const std::optional<std::string>& konto);
  // The path of a named backup of the account that verifies; none otherwise.
  [[nodiscard]] std::optional<std::filesystem::path> backupFile(
      std::string_view name, const std::optional<std::string>& konto);
  // Rotates every folder, taking the store lock for one folder at a time.
  void pruneAll(TimePoint now);

  [[nodiscard]] const BackupLocations& locations() const { return locations_; }
  // The store's clock, which callers pass to `save` and `pruneAll` as "now".
  [[nodiscard]] TimePoint now() const { return clock_(); }

  // The durable steps of placing a backup, in order. A crash after any of them loses neither
  // the backup it replaces nor, once both temporary files are written, the new one.
  enum class SaveStep : std::uint8_t {
    dataWritten,
    signatureWritten,
    dataPlaced,
    signaturePlaced,
    // Moving another installation's backup of the day aside, before the save.
    asideSignatureWritten,
    asideDataMoved,
    asideSignaturePlaced,
  };
  // Runs inside `save` after each step, so tests can stop a save exactly there.
  void setCrashPointForTesting(std::function<void(SaveStep)> hook) {
    crashPoint_ = std::move(hook);
  }

 private:
  // The device key, running the first-key housekeeping when it was just made.
  std::optional<DeviceKey> loadKey();
  // Finishes interrupted saves and rotates the folder; the first must come before the second,
  // which deletes temporary files.
  void tidy(TimePoint now, const std::filesystem::path& folder);
  support::Expected<std::string> place(const std::filesystem::path& folder,
                                       const std::string& target, std::string_view envelope,
                                       std::string_view installation, std::string_view kind,
                                       const DeviceKey& key);
  support::Expected<void> moveAside(const std::filesystem::path& dailyPath,
                                    const std::filesystem::path& timedPath,
                                    const SignatureFields& fields, const DeviceKey& key);
  void reached(SaveStep step) const {
    if (crashPoint_) crashPoint_(step);
  }

  BackupLocations locations_;
  platform::SystemLog& systemLog_;
  Clock clock_;
  std::function<void(SaveStep)> crashPoint_;
  std::mutex lock_;
  DeviceKeyFile keyFile_;
};

}  // namespace vesmiro::backup
