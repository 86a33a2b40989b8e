#pragma once

#include "backup/backup_error.h"
#include "backup/local_time.h"
#include "backup/signature.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::backup {

inline constexpr std::string_view kAccountFolderPrefix = "konto-";
inline constexpr std::string_view kAdoptionMarkerName = ".konto-uebernommen";

// 36 characters, each 0-9, a-f or "-": a lower-case UUID as text. Upper case does not match.
[[nodiscard]] bool isAccountId(std::string_view text);

// None for none and for the empty text; the id when it is an account id; `konto` otherwise.
[[nodiscard]] support::Expected<std::optional<std::string>> checkedKonto(
    std::optional<std::string_view> value);

// The root for no account, the account's folder for an account id, none for anything else.
[[nodiscard]] std::optional<std::filesystem::path> folderFor(
    const std::filesystem::path& root, const std::optional<std::string>& konto);

// The root (listed even when it does not exist), then every account folder in name order.
[[nodiscard]] std::vector<std::filesystem::path> allFolders(const std::filesystem::path& root);

// Hands the verified account-less backups to the first account that uses the store on this
// machine, once: the marker in the root records that it happened. A failure is logged and
// retried by the next call; it never fails the caller. Runs under the store lock.
void adoptLegacy(const std::filesystem::path& root, const std::optional<std::string>& konto,
                 const DeviceKey& key, TimePoint now, platform::SystemLog& systemLog);

}  // namespace vesmiro::backup
