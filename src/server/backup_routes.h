#pragma once

#include "server/router.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::backup {
class BackupStore;
}
namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::server {

// The account id a backup request names in its raw query: the value of the first "konto" item;
// "?" (which no account id matches) when the query mentions "konto=" but yields no value, so a
// garbled id is refused instead of meaning "no account"; none when the query does not name one.
[[nodiscard]] std::optional<std::string> kontoOfQuery(std::string_view rawQuery);

// "/api/sicherung" and below: status, save, list and download of the page's backups. The store
// works synchronously on the server queue, as the store lock serialises its disk work anyway.
[[nodiscard]] ApiHandler makeBackupRoutes(backup::BackupStore& store,
                                          platform::SystemLog& systemLog);

}  // namespace vesmiro::server
