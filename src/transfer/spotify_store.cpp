/*
 * Finds entries in the LevelDB files of the client's local storage and adds new values by
 * appending to a log. A read feeds tables and logs into one collector, which keeps the entry with
 * the highest sequence number for each key and tracks the highest number overall. A write needs
 * that number, since its batch must be newer than everything stored, so both public preset
 * operations read first and then write. Names and texts pass through the raw key and value
 * encoding on the way in and out.
 */
#include "transfer/spotify_store.h"

#include "support/atomic_file.h"
#include "support/unique_fd.h"
#include "transfer/leveldb_batch.h"
#include "transfer/leveldb_coding.h"
#include "transfer/leveldb_log.h"
#include "transfer/leveldb_table.h"
#include "transfer/spotify_store_texts.h"
#include "transfer/spotify_values.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace vesmiro::transfer::SpotifyStore {

namespace {

namespace fs = std::filesystem;

// The internal key's trailer: sequence number (upper 56 bits) and kind (lowest byte).
constexpr std::size_t kKeyTrailerSize = 8;
constexpr std::uint64_t kKindValue = 1;
constexpr std::string_view kAccountFolderSuffix = "-user";
constexpr std::string_view kSavedPresetEntry = ":audio.equalizer.saved_preset";
constexpr std::string_view kCustomPresetsEntry = ":eq_custom_presets";
constexpr std::string_view kManifestPrefix = "MANIFEST-";

std::unexpected<support::Failure> failWith(std::string_view text) {
  return support::fail(std::string(text));
}

// The newest entry seen for each raw key, and the highest sequence number of all entries.
class NewestValues final : public leveldb::EntrySink, public leveldb::BatchSink {
 public:
  // Each slot of found_ belongs to the raw key at the same index, which keeps the results in the
  // order of the names asked for.
  explicit NewestValues(std::vector<std::string> rawKeys)
      : rawKeys_(std::move(rawKeys)), found_(rawKeys_.size()) {}

  // A table entry: an internal key with its trailer.
  void entry(std::string_view key, std::string_view value) override {
    // A key shorter than the trailer would make the subtraction below wrap around.
    if (key.size() < kKeyTrailerSize) return;
    // With sequence 5 and kind 1 the trailer is 5 * 256 + 1 = 1281; shifting by 8 gives back 5,
    // and the low byte gives 1.
    const std::uint64_t trailer = leveldb::loadFixed(key.substr(key.size() - kKeyTrailerSize), 8);
    // An entry of another kind is offered without a value, so a newer deletion still wins over an
    // older value instead of letting it reappear.
    const bool put = (trailer & 0xFF) == kKindValue;
    offer(key.substr(0, key.size() - kKeyTrailerSize), trailer >> 8,
          put ? std::optional(value) : std::nullopt);
  }

  // A log entry: the user key alone.
  void entry(std::string_view userKey, std::uint64_t sequence,
             std::optional<std::string_view> value) override {
    offer(userKey, sequence, value);
  }

  void raiseHighest(std::uint64_t sequence) { highest_ = std::max(highest_, sequence); }

  // Decoding waits until the newest entry is settled. A key that was never seen, one that was
  // deleted and one whose bytes cannot be decoded all end up as an absent text.
  [[nodiscard]] StoredValues result() const {
    StoredValues values{.highestSequence = highest_};
    for (const Found& found : found_)
      values.texts.push_back(found.value ? spotify_values::decodeRawValue(*found.value)
                                         : std::nullopt);
    return values;
  }

 private:
  struct Found {
    bool seen = false;
    std::uint64_t sequence = 0;
    std::optional<std::string> value;
  };

  void offer(std::string_view userKey, std::uint64_t sequence,
             std::optional<std::string_view> value) {
    // Done before the keys are compared: entries of other keys count too, because the next batch
    // has to be numbered after all of them.
    raiseHighest(sequence);
    for (std::size_t i = 0; i < rawKeys_.size(); ++i) {
      if (userKey != rawKeys_[i]) continue;
      Found& found = found_[i];
      // Sequence numbers decide, not the order in which files are scanned: after sequence 9, an
      // entry with 7 is ignored. On a tie the later offer replaces the earlier one.
      if (found.seen && found.sequence > sequence) return;
      // The value is copied because the views need not outlive the scan of one file, while the
      // result is built after all files are done.
      found = Found{.seen = true, .sequence = sequence, .value = std::optional<std::string>(value)};
      return;
    }
  }

  // Must stay declared before found_, whose size the constructor takes from this member after the
  // keys were moved into it.
  std::vector<std::string> rawKeys_;
  std::vector<Found> found_;
  std::uint64_t highest_ = 0;
};

// The folder's regular files; a listing that fails counts as an empty folder.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    files.push_back(it->path());
  }
  return files;
}

// A log file's number: its name without the extension as a decimal integer, 0 otherwise.
std::uint64_t logNumber(const fs::path& file) {
  const std::string stem = file.stem().string();
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), number);
  // The whole stem must be digits: "000012.log" gives 12, while "12a.log" stops early and gives 0.
  return error == std::errc() && end == stem.data() + stem.size() ? number : 0;
}

// The account is the name of the folder that holds the preferences file, minus the suffix:
// ".../anna-user/prefs" gives "anna". A folder without the suffix is used as it is.
std::string accountName(const fs::path& prefsFile) {
  std::string folder = prefsFile.parent_path().filename().string();
  if (folder.ends_with(kAccountFolderSuffix))
    folder.resize(folder.size() - kAccountFolderSuffix.size());
  return folder;
}

// A single write may take fewer bytes than offered, so the loop continues with the rest, and a
// call interrupted by a signal is repeated.
support::Expected<void> appendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return support::fail(std::string("write: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

// A table or log that cannot be read fails the whole request. Skipping it could return an outdated
// value, or a highest sequence number that is too low for the next write.
support::Expected<StoredValues> readValues(const Location& location,
                                           const std::vector<std::string>& names) {
  std::vector<std::string> rawKeys;
  for (const std::string& name : names)
    rawKeys.push_back(spotify_values::rawKey(location.originKeyPrefix, name));
  NewestValues newest(std::move(rawKeys));

  const std::vector<fs::path> files = filesIn(location.folder);
  for (const fs::path& file : files) {
    const std::string extension = file.extension().string();
    if (extension != ".ldb" && extension != ".sst") continue;
    auto bytes = support::readFile(file);
    if (!bytes) return failWith(store_texts::kUnreadable);
    VESMIRO_TRY(leveldb::scanTable(*bytes, newest));
  }
  // Recent writes live in the logs until LevelDB moves them into tables, so the tables alone could
  // give stale values.
  for (const fs::path& file : files) {
    if (file.extension() != ".log") continue;
    auto bytes = support::readFile(file);
    if (!bytes) return failWith(store_texts::kUnreadable);
    const leveldb::LogRecords log(*bytes);
    for (std::string_view record : log.records())
      VESMIRO_TRY(leveldb::scanWriteBatch(record, newest));
  }
  // The recorded last sequence may be higher than that of any entry still present, for instance
  // once compaction has dropped overwritten entries.
  for (const fs::path& file : files) {
    if (!file.filename().string().starts_with(kManifestPrefix)) continue;
    // The manifest only adds the last sequence number; an unreadable one is skipped.
    auto bytes = support::readFile(file);
    if (!bytes) continue;
    const leveldb::LogRecords manifest(*bytes);
    for (std::string_view record : manifest.records())
      if (auto last = leveldb::lastSequenceOfVersionEdit(record)) newest.raiseHighest(*last);
  }
  return newest.result();
}

namespace {

// LevelDB's lock: a write lock on the whole "LOCK" file (leveldb/util/env_posix.cc). A database
// without the file has never been opened by LevelDB, so nobody can hold it.
flock wholeFile(short type) {
  // Start and length stay 0; to fcntl a length of 0 means up to the end of the file, however long
  // it is.
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

// Without O_CREAT a missing file gives an invalid descriptor. The probe then reports the database
// as not open, and the write goes ahead without a lock.
support::UniqueFd openLockFile(const Location& location, int mode) {
  return support::UniqueFd(::open((location.folder / "LOCK").c_str(), mode | O_CLOEXEC));
}

}  // namespace

bool openElsewhere(const Location& location) {
  auto lock = openLockFile(location, O_RDONLY);
  if (!lock.valid()) return false;
  // F_GETLK takes no lock. It overwrites the probe with a conflicting lock, or sets its type to
  // F_UNLCK when there is none. Locks of the calling process are not reported, hence the question
  // is about other processes.
  flock probe = wholeFile(F_WRLCK);
  return ::fcntl(lock.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

support::Expected<void> writeValues(const Location& location,
                                    const std::vector<std::pair<std::string, std::string>>& pairs,
                                    std::uint64_t highestSequence) {
  // Held until the append is on disk, so a client started meanwhile waits for it or fails to
  // open the database, as it would beside another LevelDB writer.
  auto lock = openLockFile(location, O_RDWR);
  if (lock.valid()) {
    // F_SETLK does not wait: a held lock is answered at once with the text for an open database.
    flock take = wholeFile(F_WRLCK);
    if (::fcntl(lock.get(), F_SETLK, &take) != 0) return failWith(store_texts::kOpenElsewhere);
  }

  // Numbers are compared as integers, so 000012.log is chosen over 000009.log.
  std::optional<fs::path> target;
  for (const fs::path& file : filesIn(location.folder)) {
    if (file.extension() != ".log") continue;
    if (!target || logNumber(file) > logNumber(*target)) target = file;
  }
  if (!target) return failWith(store_texts::kNotFound);

  std::vector<std::pair<std::string, std::string>> raw;
  for (const auto& [name, text] : pairs)
    raw.emplace_back(spotify_values::rawKey(location.originKeyPrefix, name),
                     spotify_values::encodeRawValue(text));
  // With a highest sequence of 41 the batch starts at 42. LevelDB applies a batch as a whole, so
  // its entries take effect together.
  const std::string batch = leveldb::buildWriteBatch(highestSequence + 1, raw);

  // Never created: a log that vanished means the database is not what was read.
  support::UniqueFd fd(::open(target->c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return failWith(store_texts::kUnwritable);
  // The offset does two jobs: it places the append after the existing records, and it tells the
  // framing where the current block ends, since LevelDB logs are split into 32 KiB blocks.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return failWith(store_texts::kUnwritable);

  if (auto written =
          appendAll(fd.get(), leveldb::logFragments(static_cast<std::uint64_t>(end), batch));
      !written)
    return written;
  // Success is reported after the data was forced to disk, while the lock is still held.
  if (::fsync(fd.get()) != 0) return support::fail(std::string("fsync: ") + std::strerror(errno));
  return {};
}

// Reads the old values, builds both new texts and then writes them in one batch. Any failure
// before the write leaves the database as it was. The returned text is what restoreSavedPreset
// takes to undo the change.
support::Expected<std::string> transferPresets(const Location& location,
                                               const std::vector<SpotifyPreset>& presets,
                                               const fs::path& prefsFile) {
  if (presets.empty()) return failWith(store_texts::kValuesUnreadable);
  const std::string account = accountName(prefsFile);
  const std::string savedName = account + std::string(kSavedPresetEntry);
  const std::string customName = account + std::string(kCustomPresetsEntry);

  auto values = readValues(location, {savedName, customName});
  if (!values) return std::unexpected(values.error());
  std::string previous = values->texts[0].value_or("");

  auto saved = spotify_values::savedPresetText(presets.front());
  if (!saved) return std::unexpected(saved.error());
  auto custom = spotify_values::mergedCustomPresets(values->texts[1], presets);
  if (!custom) return std::unexpected(custom.error());

  auto written =
      writeValues(location, {{savedName, *saved}, {customName, *custom}}, values->highestSequence);
  if (!written) return std::unexpected(written.error());
  return previous;
}

// The read serves to find the highest sequence number; the text it returns is not used. The custom
// preset list is left alone, so presets added by transferPresets stay in it.
support::Expected<void> restoreSavedPreset(const Location& location, std::string_view savedPreset,
                                           const fs::path& prefsFile) {
  const std::string savedName = accountName(prefsFile) + std::string(kSavedPresetEntry);
  auto values = readValues(location, {savedName});
  if (!values) return std::unexpected(values.error());
  return writeValues(location, {{savedName, std::string(savedPreset)}}, values->highestSequence);
}

}  // namespace vesmiro::transfer::SpotifyStore
