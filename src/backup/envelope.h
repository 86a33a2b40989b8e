#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::backup {

inline constexpr std::string_view kEnvelopeSchema = "vesmiro-backup-v1";
// Only this many characters of the installation are kept.
inline constexpr std::size_t kInstallationLength = 64;

// Backup kinds as stored and listed.
inline constexpr std::string_view kKindDaily = "tag";
inline constexpr std::string_view kKindBefore = "vorher";
inline constexpr std::string_view kKindStorageFailure = "speicherfehler";
inline constexpr std::string_view kKindSuperseded = "abgeloest";

// The few members of the page's backup that the store reads; the rest is stored untouched.
struct Envelope {
  std::string konto;         // empty when absent or not a string
  std::string installation;  // at most kInstallationLength characters
  std::string kind;          // "tag", "vorher" or "speicherfehler"
};

// None when the bytes are not a JSON object, "schema" is not exactly the backup schema, or
// "storage" is missing or not an object. Backups can be tens of megabytes, so the bytes are
// checked in one streaming pass without building a document.
[[nodiscard]] std::optional<Envelope> readEnvelope(std::string_view bytes);

// The first `count` characters (code points) of valid UTF-8 text.
[[nodiscard]] std::string_view firstCharacters(std::string_view text, std::size_t count);

}  // namespace vesmiro::backup
