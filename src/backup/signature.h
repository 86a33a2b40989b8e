#pragma once

#include "support/failure.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::backup {

// The device key: 32 bytes that never leave this machine.
using DeviceKey = std::array<std::byte, 32>;

inline constexpr std::string_view kSignatureSuffix = ".sig";

[[nodiscard]] std::filesystem::path signaturePathOf(const std::filesystem::path& backupFile);

// What a signature file says about its backup besides the MAC. Only text members are read.
struct SignatureFields {
  std::optional<std::string> kind;          // "art"
  std::optional<std::string> installation;  // "installation"
  // Text members that this version does not use, from signatures written by others; kept when
  // the backup is signed anew.
  std::map<std::string, std::string> others;
};

// The signature file's text for a backup file's bytes: the fields plus "mac", the HMAC-SHA256
// (RFC 2104) of the bytes under the key in lower-case hexadecimal, as a compact JSON object
// with its members in byte order of their names.
[[nodiscard]] support::Expected<std::string> signatureText(const DeviceKey& key,
                                                           std::string_view backupBytes,
                                                           const SignatureFields& fields);

// Reads the backup file and writes its signature file atomically beside it.
[[nodiscard]] support::Expected<void> sign(const std::filesystem::path& backupFile,
                                           const DeviceKey& key, const SignatureFields& fields);

// The signature's fields when the backup file is authentic under the key; none for any problem
// at all, which callers treat as if the file did not exist.
[[nodiscard]] std::optional<SignatureFields> verify(const std::filesystem::path& backupFile,
                                                    const DeviceKey& key);
// The same against a signature file of another name (one not yet put in place).
[[nodiscard]] std::optional<SignatureFields> verifyWith(const std::filesystem::path& backupFile,
                                                        const std::filesystem::path& signatureFile,
                                                        const DeviceKey& key);

// Backups hold the page's whole local storage: only their owner may read them or their
// signatures, or list their folders.
inline constexpr mode_t kBackupFileMode = 0600;

}  // namespace vesmiro::backup
