#include "backup/signature.h"
#include "backup_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;
using SaveStep = backup::BackupStore::SaveStep;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A save killed after each of its durable steps, as a power cut or a crash would stop it, and
// the program started again (which rotates the folders): the backup it replaces is never lost,
// and once both temporary files are written the new backup is not lost either. Nothing
// temporary is left, and what is left is private to its owner.
TEST_F(BackupStoreTest, SaveKilledAtEveryStepLosesNeitherTheOldNorADurableNewBackup) {
  const SaveStep steps[] = {SaveStep::dataWritten, SaveStep::signatureWritten, SaveStep::dataPlaced,
                            SaveStep::signaturePlaced};
  for (const char* kind : {"tag", "vorher"}) {
    for (SaveStep step : steps) {
      SCOPED_TRACE(std::string(kind) + ", killed after step " +
                   std::to_string(static_cast<int>(step)));
      fs::remove_all(root());
      now = localMoment("2026-06-10", 8);
      const auto daily = saved({{"storage", {{"n", 1}}}});
      const auto earlierBytes = fileText(root() / daily);
      now = localMoment("2026-06-10", 9);

      ASSERT_TRUE(saveKilledAfter(step, envelopeText({{"art", kind}, {"storage", {{"n", 2}}}})));

      store->pruneAll(now);
      const bool durable = step != SaveStep::dataWritten;
      auto listed = listedNames();
      auto names = namesIn(root());
      for (const auto& name : names) {
        EXPECT_FALSE(name.ends_with(".teil")) << name;
        EXPECT_EQ(modeOf(root() / name), 0600u) << name;
      }
      EXPECT_EQ(modeOf(root()), 0700u);
      if (std::string(kind) == "tag") {
        // Today's backup is replaced in place.
        EXPECT_EQ(listed, std::vector<std::string>{daily});
        EXPECT_EQ(fileText(root() / daily) != earlierBytes, durable);
        EXPECT_EQ(names, (std::vector<std::string>{daily, daily + ".sig"}));
      } else {
        // A backup before a change comes beside today's, which stays as it was.
        EXPECT_EQ(listed.size(), durable ? 2u : 1u);
        EXPECT_EQ(fileText(root() / daily), earlierBytes);
        EXPECT_EQ(names.size(), durable ? 4u : 2u);
      }
    }
  }
}

// Another installation's backup of the day is moved aside under the time of the save, with a
// signature that marks it superseded. Killed at each of those steps, and started again, neither
// that backup nor the one before the save is lost.
TEST_F(BackupStoreTest, MovingAsideKilledAtEveryStepLosesNoBackup) {
  const SaveStep steps[] = {SaveStep::asideSignatureWritten, SaveStep::asideDataMoved,
                            SaveStep::asideSignaturePlaced};
  for (SaveStep step : steps) {
    SCOPED_TRACE("killed after step " + std::to_string(static_cast<int>(step)));
    fs::remove_all(root());
    now = localMoment("2026-06-10", 8);
    const auto daily = saved({{"installation", "laptop"}, {"storage", {{"n", 1}}}});
    const auto laptopBytes = fileText(root() / daily);
    now = localMoment("2026-06-10", 9);

    ASSERT_TRUE(saveKilledAfter(
        step, envelopeText({{"installation", "desktop"}, {"storage", {{"n", 2}}}})));

    store->pruneAll(now);
    auto listed = listedNames();
    // The laptop's backup is listed once, as it was or moved aside, and still verifies.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(fileText(root() / listed[0]), laptopBytes);
    for (const auto& name : namesIn(root())) EXPECT_FALSE(name.ends_with(".teil")) << name;

    // The save, made again, completes beside it.
    ASSERT_TRUE(store->save(envelopeText({{"installation", "desktop"}, {"storage", {{"n", 2}}}}),
                            now, std::nullopt));
    EXPECT_EQ(listedNames().size(), 2u);
  }
}

// A disk that fills up (a file-size limit in a child process) at each of the save's writes: the
// save answers with a failure, which the page shows, and the backup it would replace stays.
TEST_F(BackupStoreTest, ADiskThatFillsAtEachWriteKeepsTheOldBackupAndSaysSo) {
  now = localMoment("2026-06-10", 8);
  const auto daily = saved({{"storage", {{"n", 1}}}});
  const auto earlierBytes = fileText(root() / daily);
  const auto dataBytes = fs::file_size(root() / daily);
  const auto signatureBytes = fs::file_size(root() / (daily + ".sig"));
  now = localMoment("2026-06-10", 9);

  // No room at all; room for less than the data; room for the data but not the signature.
  std::vector<rlim_t> limits = {0, dataBytes - 1};
  if (signatureBytes > dataBytes) limits.push_back(signatureBytes - 1);
  for (rlim_t limit : limits) {
    SCOPED_TRACE("files up to " + std::to_string(limit) + " bytes");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Past the limit write(2) fails with EFBIG instead of the process being stopped.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit room{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &room);
      auto result =
          store->save(envelopeText({{"art", "tag"}, {"storage", {{"n", 2}}}}), now, std::nullopt);
      ::_exit(result ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "the save reports its failure";
    store->pruneAll(now);
    EXPECT_EQ(listedNames(), std::vector<std::string>{daily});
    EXPECT_EQ(fileText(root() / daily), earlierBytes);
    EXPECT_EQ(namesIn(root()), (std::vector<std::string>{daily, daily + ".sig"}));
  }
}

}  // namespace
}  // namespace vesmiro::testing
