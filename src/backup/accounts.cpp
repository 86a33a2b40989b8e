/*
 * Maps an optional account id to its folder below the backup root and moves existing backups from
 * the root into such a folder. The same id check guards both directions: building a path from an
 * id and recognising account folders by name. Adoption depends on a marker file in the root, which
 * is written after the moves.
 */
#include "backup/accounts.h"

#include "backup/backup_names.h"
#include "platform/system_log.h"
#include "support/atomic_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace vesmiro::backup {

namespace {

constexpr std::size_t kAccountIdLength = 36;

std::string describe(const std::error_code& error, const std::filesystem::path& path) {
  return path.string() + ": " + error.message();
}

}  // namespace

bool isAccountId(std::string_view text) {
  // Neither a dot nor a slash is accepted, so an id adds exactly one path component below the
  // root.
  return text.size() == kAccountIdLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

support::Expected<std::optional<std::string>> checkedKonto(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::optional<std::string>();
  // Refused rather than treated as no account, which would point the caller at the root's own
  // backups.
  if (!isAccountId(*value)) return refusal(BackupError::konto);
  return std::optional<std::string>(std::string(*value));
}

std::optional<std::filesystem::path> folderFor(const std::filesystem::path& root,
                                               const std::optional<std::string>& konto) {
  if (!konto) return root;
  if (!isAccountId(*konto)) return std::nullopt;
  return root / (std::string(kAccountFolderPrefix) + *konto);
}

std::vector<std::filesystem::path> allFolders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders{root};
  for (const auto& name : namesIn(root)) {
    std::string_view view = name;
    if (view.starts_with(kAccountFolderPrefix) &&
        isAccountId(view.substr(kAccountFolderPrefix.size())))
      folders.push_back(root / name);
  }
  return folders;
}

void adoptLegacy(const std::filesystem::path& root, const std::optional<std::string>& konto,
                 const DeviceKey& key, TimePoint now, platform::SystemLog& systemLog) {
  // Without an account the backups already lie where they belong, and no marker is written.
  if (!konto) return;
  auto folder = folderFor(root, konto);
  if (!folder) return;
  std::error_code error;
  const auto marker = root / kAdoptionMarkerName;
  if (std::filesystem::exists(marker, error)) return;

  auto adopt = [&]() -> support::Expected<void> {
    if (std::filesystem::create_directories(*folder, error); error)
      return support::fail(describe(error, *folder));
    for (const auto& file : backupFiles(root)) {
      // A file that does not verify stays in the root and does not hold up the others.
      if (!verify(file, key)) continue;
      auto target = *folder / file.filename();
      // The account's own file of that name wins; on POSIX systems the rename would silently
      // replace it.
      if (std::filesystem::exists(target, error)) continue;
      if (std::filesystem::rename(file, target, error); error)
        return support::fail(describe(error, file));
      if (std::filesystem::rename(signaturePathOf(file), signaturePathOf(target), error); error)
        return support::fail(describe(error, signaturePathOf(file)));
    }
    nlohmann::json record{{"konto", *konto}, {"zeit", timestampText(now)}};
    // Written last: an earlier failure returns without a marker, so the next call goes through the
    // files still in the root.
    return support::writeFileAtomically(marker, record.dump());
  };
  if (auto adopted = adopt(); !adopted)
    systemLog.write("Vesmiro Sicherungen dem Account zuordnen: " + adopted.error().text);
}

}  // namespace vesmiro::backup
