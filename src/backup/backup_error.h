#pragma once

#include "support/failure.h"

#include <expected>
#include <string>
#include <string_view>

namespace vesmiro::backup {

// What the store refuses, each with the German message the page shows as it stands.
enum class BackupError { invalid, locked, konto, otherKonto };

[[nodiscard]] std::string_view messageOf(BackupError error);

// The refusal as the failure every layer carries: its German message, for the user.
[[nodiscard]] inline std::unexpected<support::Failure> refusal(BackupError error) {
  return support::fail(std::string(messageOf(error)));
}

}  // namespace vesmiro::backup
