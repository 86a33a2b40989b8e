#pragma once

#include <string_view>

namespace vesmiro::backup {

// What the store refuses, each with the German message the page shows as it stands.
enum class BackupError { invalid, locked, konto, otherKonto };

[[nodiscard]] std::string_view messageOf(BackupError error);

}  // namespace vesmiro::backup
