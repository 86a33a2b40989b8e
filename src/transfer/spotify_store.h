#pragma once

#include "support/failure.h"
#include "transfer/spotify_bands.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The streaming client's web-view local storage, a LevelDB database, where it keeps its custom
// presets and its saved preset. Read from its files directly and written by appending one batch
// to its newest log; no file of the database is ever created, rewritten or removed. Called only
// while the client is closed.
namespace vesmiro::transfer::SpotifyStore {

// Where the database is and how its web view names the client's origin in its keys.
struct Location {
  std::filesystem::path folder;
  std::string originKeyPrefix;
};

struct StoredValues {
  // One per entry name asked for, in that order; none when absent or deleted.
  std::vector<std::optional<std::string>> texts;
  // The highest sequence number in the database, 0 in an empty one.
  std::uint64_t highestSequence = 0;
};

// Whether another process has the database open: LevelDB holds a write lock (fcntl(2)) on the
// whole of its "LOCK" file while a database is open, and the client keeps it for as long as it
// runs.
[[nodiscard]] bool openElsewhere(const Location& location);

// The newest value of every entry name, by sequence number, across tables, logs and manifest.
[[nodiscard]] support::Expected<StoredValues> readValues(const Location& location,
                                                         const std::vector<std::string>& names);

// Appends the pairs (entry name, text) as one write batch with the sequence number after
// `highestSequence` to the newest log file, and forces it to disk, holding the database's lock
// meanwhile as LevelDB itself does; refused while another process holds it.
[[nodiscard]] support::Expected<void> writeValues(
    const Location& location, const std::vector<std::pair<std::string, std::string>>& pairs,
    std::uint64_t highestSequence);

// Puts `presets` (at least one) into the account's custom preset list, replacing those of the
// same names, and makes the first the saved preset. The account is the one whose preferences
// file is `prefsFile`. Returns the saved preset's previous text, empty when there was none.
[[nodiscard]] support::Expected<std::string> transferPresets(
    const Location& location, const std::vector<SpotifyPreset>& presets,
    const std::filesystem::path& prefsFile);

// Writes `savedPreset` back as the account's saved preset.
[[nodiscard]] support::Expected<void> restoreSavedPreset(const Location& location,
                                                         std::string_view savedPreset,
                                                         const std::filesystem::path& prefsFile);

}  // namespace vesmiro::transfer::SpotifyStore
