/*
 * Gives the backup tests their moments, envelopes, shell commands and file access, along with the
 * fixture's helpers for saving and listing. A test usually sets the clock and calls saved, which
 * builds an envelope, passes it to the store and answers the stored name. That name then leads to
 * the file on disk or is looked for in listedNames.
 */
#include "backup_fixture.h"

#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace vesmiro::testing {

backup::TimePoint localMoment(std::string_view day, int hour, int minute, int second) {
  auto start = backup::startOfDay(day);
  // A day that startOfDay refuses stops the test at once instead of giving it a wrong moment.
  if (!start) throw std::invalid_argument(std::string(day));
  return *start + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

std::string envelopeText(const nlohmann::json& changes) {
  nlohmann::json envelope{{"schema", "vesmiro-backup-v1"},
                          {"storage", {{"raeume", {{{"name", "Wohnzimmer"}, {"eq", {1.5, -2}}}}}}},
                          {"installation", "installation-1"}};
  // Only top-level members are replaced, without merging: a new "storage" drops the default rooms
  // entirely.
  for (const auto& [name, value] : changes.items()) {
    if (value.is_null())
      envelope.erase(name);
    else
      envelope[name] = value;
  }
  return envelope.dump();
}

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[65536];
  // Appending by count keeps zero bytes, which binary output may contain.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    result.output.append(chunk, n);
  int status = ::pclose(pipe);
  // A command ended by a signal gives −1, which no normal exit status (0 to 255) can equal.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  // Inside single quotes the shell has no escape, so a quote closes the text, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// A file that can't be read gives the same empty text as an empty file.
std::string fileText(const std::filesystem::path& path) {
  auto bytes = support::readFile(path);
  return bytes ? *bytes : std::string();
}

void setModified(const std::filesystem::path& file, backup::TimePoint moment) {
  auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
  // The access time stays untouched; 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
  timespec times[2] = {{0, UTIME_OMIT}, {nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::string BackupStoreTest::saved(const nlohmann::json& changes,
                                   const std::optional<std::string>& konto) {
  nlohmann::json withKonto = changes;
  // A "konto" given in the changes wins, so a test can make envelope and request disagree.
  if (konto && !withKonto.contains("konto")) withKonto["konto"] = *konto;
  auto result = store->save(envelopeText(withKonto), now, konto);
  if (!result) {
    // A fatal assertion needs a void function, so the failure is recorded and an empty name
    // returned.
    ADD_FAILURE() << "save failed";
    return {};
  }
  return result->file;
}

std::vector<std::string> BackupStoreTest::listedNames(const std::optional<std::string>& konto) {
  std::vector<std::string> names;
  for (const auto& entry : store->list(konto)) names.push_back(entry.name);
  return names;
}

}  // namespace vesmiro::testing
