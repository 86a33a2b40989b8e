/*
 * Maps each backup refusal to its German text, returned as a view of a string literal that lives
 * as long as the program.
 */
#include "backup/backup_error.h"

namespace vesmiro::backup {

std::string_view messageOf(BackupError error) {
  switch (error) {
    case BackupError::invalid:
      return "Keine Vesmiro-Sicherung.";
    case BackupError::locked:
      return "Das Gerät ist gesperrt; die Sicherung folgt beim nächsten Mal.";
    case BackupError::konto:
      return "Unbekannter Account.";
    case BackupError::otherKonto:
      return "Die Sicherung gehört zu einem anderen Account.";
  }
  // Reached only by a value outside the enumerators.
  return "Keine Vesmiro-Sicherung.";
}

}  // namespace vesmiro::backup
