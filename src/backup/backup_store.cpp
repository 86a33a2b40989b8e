#include "backup/backup_store.h"

#include "backup/accounts.h"
#include "backup/backup_names.h"
#include "backup/envelope.h"
#include "backup/gzip_member.h"
#include "backup/housekeeping.h"
#include "backup/prune.h"
#include "backup/signature.h"
#include "support/atomic_file.h"
#include "support/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vesmiro::backup {

namespace {

std::unexpected<support::Failure> fileFailure(std::string_view what,
                                              const std::filesystem::path& path,
                                              const std::error_code& error) {
  return support::fail(std::string(what) + " " + path.string() + ": " + error.message());
}

std::filesystem::path withSuffix(std::filesystem::path path, std::string_view suffix) {
  path += suffix;
  return path;
}

// Writes a temporary file and flushes it, so the rename that puts it in place never exposes a
// backup whose bytes are not yet on disk.
support::Expected<void> writeTemporary(const std::filesystem::path& path, std::string_view bytes) {
  support::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kBackupFileMode));
  auto failure = [&](std::string_view what) {
    return support::fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
  };
  if (!fd.valid()) return failure("cannot create");
  // A file left from before with a wider mode keeps it through O_TRUNC.
  if (::fchmod(fd.get(), kBackupFileMode) != 0) return failure("cannot set the mode of");
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failure("cannot flush");
  return {};
}

// A rename is durable only once its folder is flushed (fsync(2) on the directory); until then a
// power cut may undo it, or keep a later one without it.
support::Expected<void> renameDurably(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  std::error_code error;
  if (std::filesystem::rename(from, to, error); error)
    return fileFailure("cannot replace", to, error);
  support::UniqueFd folder(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || ::fsync(folder.get()) != 0)
    return support::fail("cannot flush the folder of " + to.string() + ": " + std::strerror(errno));
  return {};
}

// A save puts the new backup in place and then its signature. A crash between leaves the new
// data beside the old signature, so neither verifies and the day's backup drops out, with the
// new signature still waiting as a temporary file; a crash before both leaves two temporary
// files that are the whole new backup. Either is finished here when the temporary signature
// verifies the data it belongs to; anything else is left for pruning to delete.
// The key is asked for only when there is something to finish, so that rotating the folders at
// start never makes one.
void finishInterruptedSaves(const std::filesystem::path& folder,
                            const std::function<std::optional<DeviceKey>()>& loadKey) {
  const std::string signaturePart =
      std::string(kBackupSuffix) + std::string(kSignatureSuffix) + std::string(kPartSuffix);
  std::optional<std::optional<DeviceKey>> loaded;
  for (const auto& name : namesIn(folder)) {
    if (!name.starts_with(kBackupPrefix) || !name.ends_with(signaturePart)) continue;
    if (!loaded) loaded = loadKey();
    if (!*loaded) return;
    const DeviceKey& key = **loaded;
    const auto target =
        folder / name.substr(0, name.size() - kSignatureSuffix.size() - kPartSuffix.size());
    const auto signatureFile = folder / name;
    const auto dataPart = withSuffix(target, kPartSuffix);
    std::error_code error;
    if (std::filesystem::exists(dataPart, error) && verifyWith(dataPart, signatureFile, key) &&
        !renameDurably(dataPart, target))
      continue;
    if (verifyWith(target, signatureFile, key))
      (void)renameDurably(signatureFile, signaturePathOf(target));
  }
}

// Only the owner may list or enter a folder of backups.
void keepPrivate(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ignored);
}

struct FileFacts {
  std::uintmax_t bytes = 0;
  std::optional<TimePoint> modified;
};

FileFacts factsOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return {static_cast<std::uintmax_t>(info.st_size), modified};
}

}  // namespace

BackupStore::BackupStore(BackupLocations locations, platform::SystemLog& systemLog, Clock clock)
    : locations_(std::move(locations)),
      systemLog_(systemLog),
      clock_(std::move(clock)),
      keyFile_(locations_.keyFile()) {}

std::optional<DeviceKey> BackupStore::loadKey() {
  auto loaded = keyFile_.load();
  if (!loaded) return std::nullopt;
  if (loaded->created) {
    moveFromDocuments(locations_.oldFolder(), locations_.root());
    signUnsignedBackups(locations_.root(), loaded->key);
  }
  return loaded->key;
}

support::Expected<SavedBackup> BackupStore::save(std::string_view envelopeBytes, TimePoint now,
                                                 const std::optional<std::string>& konto) {
  const auto root = locations_.root();
  auto folder = folderFor(root, konto);
  if (!folder) return refusal(BackupError::konto);
  auto envelope = readEnvelope(envelopeBytes);
  if (!envelope) return refusal(BackupError::invalid);
  if (envelope->konto != konto.value_or("")) return refusal(BackupError::otherKonto);

  std::lock_guard guard(lock_);
  auto key = loadKey();
  if (!key) return refusal(BackupError::locked);
  adoptLegacy(root, konto, *key, now, systemLog_);

  const std::string daily = dailyName(now);
  const std::string timed = timedName(now);
  std::error_code error;
  if (std::filesystem::create_directories(*folder, error); error)
    return std::unexpected(support::forLog(fileFailure("cannot create", *folder, error).error()));
  keepPrivate(root);
  keepPrivate(*folder);

  std::string target = timed;
  if (envelope->kind == kKindDaily) {
    target = daily;
    const auto dailyPath = *folder / daily;
    auto existing = verify(dailyPath, *key);
    if (existing && existing->installation.value_or("") != envelope->installation) {
      // Another installation made today's backup: it stays, under the time of this save.
      existing->kind = std::string(kKindSuperseded);
      if (auto moved = moveAside(dailyPath, *folder / timed, *existing, *key); !moved)
        return std::unexpected(support::forLog(moved.error()));
    }
  }

  auto placed = place(*folder, target, envelopeBytes, envelope->installation, envelope->kind, *key);
  if (!placed) return std::unexpected(support::forLog(placed.error()));
  tidy(now, *folder);
  return SavedBackup{target, factsOf(*folder / target).bytes};
}

// The moved backup's new signature is written before anything moves, as a temporary file: a
// crash before the data's rename leaves today's backup as it was, and one after it leaves the
// moved data with a temporary signature that verifies it, which the next start puts in place.
support::Expected<void> BackupStore::moveAside(const std::filesystem::path& dailyPath,
                                               const std::filesystem::path& timedPath,
                                               const SignatureFields& fields,
                                               const DeviceKey& key) {
  const std::string bytes = VESMIRO_TRY(support::readFile(dailyPath));
  const std::string signature = VESMIRO_TRY(signatureText(key, bytes, fields));
  const auto signaturePartPath = withSuffix(signaturePathOf(timedPath), kPartSuffix);
  if (auto written = writeTemporary(signaturePartPath, signature); !written) {
    std::error_code ignored;
    std::filesystem::remove(signaturePartPath, ignored);
    return std::unexpected(written.error());
  }
  reached(SaveStep::asideSignatureWritten);
  VESMIRO_TRY(renameDurably(dailyPath, timedPath));
  reached(SaveStep::asideDataMoved);
  VESMIRO_TRY(renameDurably(signaturePartPath, signaturePathOf(timedPath)));
  reached(SaveStep::asideSignaturePlaced);
  // Today's old signature now signs nothing; the save puts the new one in its place.
  std::error_code ignored;
  std::filesystem::remove(signaturePathOf(dailyPath), ignored);
  return {};
}

support::Expected<std::string> BackupStore::place(const std::filesystem::path& folder,
                                                  const std::string& target,
                                                  std::string_view envelope,
                                                  std::string_view installation,
                                                  std::string_view kind, const DeviceKey& key) {
  const auto targetPath = folder / target;
  const auto partPath = withSuffix(targetPath, kPartSuffix);
  const auto signaturePath = signaturePathOf(targetPath);
  const auto signaturePartPath = withSuffix(signaturePath, kPartSuffix);

  const std::string compressed = VESMIRO_TRY(gzipMember(envelope));
  if (auto written = writeTemporary(partPath, compressed); !written) {
    std::error_code ignored;
    std::filesystem::remove(partPath, ignored);
    return std::unexpected(written.error());
  }
  reached(SaveStep::dataWritten);

  auto signature = signatureText(
      key, compressed,
      SignatureFields{.kind = std::string(kind), .installation = std::string(installation)});
  if (!signature) {
    std::error_code ignored;
    std::filesystem::remove(partPath, ignored);
    return std::unexpected(signature.error());
  }
  if (auto written = writeTemporary(signaturePartPath, *signature); !written) {
    std::error_code ignored;
    std::filesystem::remove(partPath, ignored);
    std::filesystem::remove(signaturePartPath, ignored);
    return std::unexpected(written.error());
  }
  reached(SaveStep::signatureWritten);

  // rename(2) replaces an existing target atomically, so one call serves both cases. Each rename
  // is durable before the next, so a crash leaves one of the states that a later start finishes.
  VESMIRO_TRY(renameDurably(partPath, targetPath));
  reached(SaveStep::dataPlaced);
  VESMIRO_TRY(renameDurably(signaturePartPath, signaturePath));
  reached(SaveStep::signaturePlaced);
  return target;
}

BackupStatus BackupStore::status(const std::optional<std::string>& konto) {
  std::lock_guard guard(lock_);
  const auto root = locations_.root();
  if (auto key = loadKey()) adoptLegacy(root, konto, *key, clock_(), systemLog_);
  auto folder = folderFor(root, konto);
  auto daily = folder ? dailyFiles(*folder) : std::vector<std::filesystem::path>{};
  BackupStatus status{.dailyCount = daily.size()};
  if (!daily.empty()) {
    status.newest = daily.back().filename().string();
    status.newestTime = timestampText(factsOf(daily.back()).modified.value_or(clock_()));
  }
  return status;
}

std::vector<BackupEntry> BackupStore::list(const std::optional<std::string>& konto) {
  std::lock_guard guard(lock_);
  auto key = loadKey();
  if (!key) return {};
  const auto root = locations_.root();
  auto folder = folderFor(root, konto);
  if (!folder) return {};
  adoptLegacy(root, konto, *key, clock_(), systemLog_);

  struct Found {
    TimePoint sortTime;
    BackupEntry entry;
  };
  std::vector<Found> found;
  for (const auto& file : backupFiles(*folder)) {
    auto signature = verify(file, *key);
    if (!signature) continue;
    auto facts = factsOf(file);
    TimePoint modified = facts.modified.value_or(clock_());
    found.push_back({modified,
                     {.name = file.filename().string(),
                      .bytes = facts.bytes,
                      .kind = signature->kind.value_or(std::string(kKindDaily)),
                      .time = timestampText(modified)}});
  }
  std::ranges::stable_sort(found, std::ranges::greater{}, &Found::sortTime);
  std::vector<BackupEntry> entries;
  entries.reserve(found.size());
  for (auto& each : found) entries.push_back(std::move(each.entry));
  return entries;
}

std::optional<std::filesystem::path> BackupStore::backupFile(
    std::string_view name, const std::optional<std::string>& konto) {
  std::lock_guard guard(lock_);
  if (!isBackupName(name)) return std::nullopt;
  auto folder = folderFor(locations_.root(), konto);
  if (!folder) return std::nullopt;
  auto key = loadKey();
  if (!key) return std::nullopt;
  auto file = *folder / std::string(name);
  if (!verify(file, *key)) return std::nullopt;
  return file;
}

void BackupStore::pruneAll(TimePoint now) {
  std::vector<std::filesystem::path> folders;
  {
    std::lock_guard guard(lock_);
    folders = allFolders(locations_.root());
  }
  for (const auto& folder : folders) {
    std::lock_guard guard(lock_);
    tidy(now, folder);
  }
}

void BackupStore::tidy(TimePoint now, const std::filesystem::path& folder) {
  finishInterruptedSaves(folder, [this] { return loadKey(); });
  prune(now, folder);
}

}  // namespace vesmiro::backup
