#pragma once

#include "backup/backup_names.h"
#include "backup/backup_store.h"
#include "backup/local_time.h"
#include "platform/testing/recording_system_log.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::testing {

// Two accounts that pass the id check.
inline const std::string kAccountA = "0b8e4c1a-3f2d-4e5b-9a7c-1d2e3f4a5b6c";
inline const std::string kAccountB = "9f8e7d6c-5b4a-4321-8fed-cba987654321";

// A local moment on a day without a summer-time change.
[[nodiscard]] backup::TimePoint localMoment(std::string_view day, int hour = 12, int minute = 0,
                                            int second = 0);

// An envelope the store accepts; members given in `changes` replace the defaults, and a null
// member removes one.
[[nodiscard]] std::string envelopeText(const nlohmann::json& changes = nlohmann::json::object());

// The standard output of a shell command (the oracles: gzip, python3, openssl); the exit status
// is checked by the caller through `exitStatus`.
struct CommandResult {
  std::string output;
  int exitStatus = -1;
};
[[nodiscard]] CommandResult runCommand(const std::string& command);
[[nodiscard]] std::string quoted(const std::filesystem::path& path);

[[nodiscard]] std::string fileText(const std::filesystem::path& path);
// Sets the file's modification time, which the store reports as the backup's time.
void setModified(const std::filesystem::path& file, backup::TimePoint moment);
using backup::namesIn;

// A store on a private application-support and documents folder with a clock the test sets.
class BackupStoreTest : public ::testing::Test {
 protected:
  BackupStoreTest() { makeStore(); }

  // A new store object on the same folders, as after a restart of the program.
  void makeStore() {
    store = std::make_unique<backup::BackupStore>(
        backup::BackupLocations{.applicationSupport = home.path() / "support",
                                .documents = home.path() / "documents"},
        systemLog, [this] { return now; });
  }

  [[nodiscard]] std::filesystem::path root() const { return store->locations().root(); }
  [[nodiscard]] std::filesystem::path accountFolder(const std::string& konto) const {
    return root() / ("konto-" + konto);
  }
  [[nodiscard]] std::filesystem::path keyFile() const { return store->locations().keyFile(); }
  // The key the store made, as its file holds it.
  [[nodiscard]] backup::DeviceKey deviceKey() const {
    auto bytes = fileText(keyFile());
    backup::DeviceKey key{};
    if (bytes.size() == key.size()) std::memcpy(key.data(), bytes.data(), key.size());
    return key;
  }

  // Saves `envelope` in a child process that is killed the moment the save reaches `step`, as a
  // power cut or a crash would stop it; succeeds when it died there.
  ::testing::AssertionResult saveKilledAfter(backup::BackupStore::SaveStep step,
                                             const std::string& envelope) {
    pid_t child = ::fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
      store->setCrashPointForTesting([step](backup::BackupStore::SaveStep reached) {
        if (reached == step) ::raise(SIGKILL);
      });
      (void)store->save(envelope, now, std::nullopt);
      ::_exit(0);  // not reached when the seam works; the parent then sees a normal exit
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "lost child";
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
      return ::testing::AssertionFailure() << "the save was not stopped at its step";
    return ::testing::AssertionSuccess();
  }

  // Saves at the store's clock and expects success; answers the stored name.
  std::string saved(const nlohmann::json& changes = nlohmann::json::object(),
                    const std::optional<std::string>& konto = std::nullopt);
  // The names `list` answers, in its order.
  [[nodiscard]] std::vector<std::string> listedNames(
      const std::optional<std::string>& konto = std::nullopt);

  TemporaryFolder home;
  platform::testing::RecordingSystemLog systemLog;
  backup::TimePoint now = localMoment("2026-06-10", 12, 0, 0);
  std::unique_ptr<backup::BackupStore> store;
};

}  // namespace vesmiro::testing
