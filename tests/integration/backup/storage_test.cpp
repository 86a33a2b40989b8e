#include "backup/backup_names.h"
#include "backup/signature.h"
#include "backup_fixture.h"
#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <set>

namespace vesmiro::testing {
namespace {

using backup::signaturePathOf;
namespace fs = std::filesystem;

std::string unzipped(const fs::path& file) { return runCommand("gzip -dc " + quoted(file)).output; }

// A signed backup under another name: the signature covers the bytes, not the name.
void copyBackup(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::copy_file(signaturePathOf(from), signaturePathOf(to), fs::copy_options::overwrite_existing);
}

TEST_F(BackupStoreTest, SecondDailySaveOfAnInstallationReplacesTheFirst) {
  now = localMoment("2026-06-10", 9);
  EXPECT_EQ(saved({{"storage", {{"n", 1}}}}), "vesmiro-sicherung-2026-06-10.json.gz");
  now = localMoment("2026-06-10", 18);
  EXPECT_EQ(saved({{"storage", {{"n", 2}}}}), "vesmiro-sicherung-2026-06-10.json.gz");

  EXPECT_EQ(namesIn(root()),
            (std::vector<std::string>{"vesmiro-sicherung-2026-06-10.json.gz",
                                      "vesmiro-sicherung-2026-06-10.json.gz.sig"}));
  EXPECT_EQ(unzipped(root() / "vesmiro-sicherung-2026-06-10.json.gz"),
            envelopeText({{"storage", {{"n", 2}}}}));
}

TEST_F(BackupStoreTest, DailySaveOfAnotherInstallationSupersedesTheVerifiedOne) {
  now = localMoment("2026-06-10", 9);
  (void)saved({{"installation", "laptop"}, {"storage", {{"n", 1}}}});
  now = localMoment("2026-06-10", 14, 30, 5);
  auto answer = store->save(envelopeText({{"installation", "desktop"}, {"storage", {{"n", 2}}}}),
                            now, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->file, "vesmiro-sicherung-2026-06-10.json.gz");
  EXPECT_EQ(answer->bytes, fs::file_size(root() / "vesmiro-sicherung-2026-06-10.json.gz"));

  const auto old = root() / "vesmiro-sicherung-2026-06-10-143005.json.gz";
  EXPECT_EQ(unzipped(old), envelopeText({{"installation", "laptop"}, {"storage", {{"n", 1}}}}));
  auto signature = nlohmann::json::parse(fileText(signaturePathOf(old)));
  EXPECT_EQ(signature["art"], "abgeloest");
  EXPECT_EQ(signature["installation"], "laptop");

  auto list = store->list(std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  std::set<std::string> kinds;
  for (const auto& entry : list) kinds.insert(entry.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"tag", "abgeloest"}));
}

// Signatures written by other versions may carry more: their text members go along when the
// backup is moved aside, anything else is not carried.
TEST_F(BackupStoreTest, SupersededBackupKeepsTheTextMembersOfItsSignature) {
  now = localMoment("2026-06-10", 9);
  const auto daily = saved({{"installation", "laptop"}});
  auto other = nlohmann::json::parse(fileText(signaturePathOf(root() / daily)));
  other["herkunft"] = "alt";
  other["version"] = 2;
  ASSERT_TRUE(support::writeFileAtomically(signaturePathOf(root() / daily), other.dump()));
  const auto bytes = fileText(root() / daily);

  now = localMoment("2026-06-10", 14, 30, 5);
  (void)saved({{"installation", "desktop"}});
  const auto old = root() / "vesmiro-sicherung-2026-06-10-143005.json.gz";
  ASSERT_EQ(fileText(old), bytes);
  auto expected = backup::signatureText(
      deviceKey(), bytes,
      {.kind = "abgeloest", .installation = "laptop", .others = {{"herkunft", "alt"}}});
  ASSERT_TRUE(expected);
  EXPECT_EQ(fileText(signaturePathOf(old)), *expected);
  EXPECT_TRUE(fileText(signaturePathOf(old))
                  .starts_with(R"({"art":"abgeloest","herkunft":"alt",)"
                               R"("installation":"laptop","mac":")"));
}

TEST_F(BackupStoreTest, OtherKindsGetTimedFilesAndNeverTouchTheDailyOne) {
  now = localMoment("2026-06-10", 9);
  (void)saved({{"installation", "laptop"}});
  const auto daily = root() / "vesmiro-sicherung-2026-06-10.json.gz";
  const auto dailyBytes = fileText(daily);
  now = localMoment("2026-06-10", 10, 0, 1);
  EXPECT_EQ(saved({{"installation", "desktop"}, {"art", "vorher"}}),
            "vesmiro-sicherung-2026-06-10-100001.json.gz");
  now += std::chrono::seconds(1);
  EXPECT_EQ(saved({{"art", "speicherfehler"}}), "vesmiro-sicherung-2026-06-10-100002.json.gz");
  EXPECT_EQ(fileText(daily), dailyBytes);
  EXPECT_EQ(listedNames().size(), 3u);
}

TEST_F(BackupStoreTest, CountLimitDeletesTheOldestDaysWithTheirSignatures) {
  // Saved newest day first, so no prune on the way removes anything by age.
  for (int day = 24; day >= 11; --day) {
    now = localMoment("2026-06-" + std::to_string(day), 12);
    (void)saved();
  }
  copyBackup(root() / "vesmiro-sicherung-2026-06-24.json.gz",
             root() / "vesmiro-sicherung-2026-06-25.json.gz");
  ASSERT_EQ(store->status(std::nullopt).dailyCount, 15u);

  store->pruneAll(localMoment("2026-06-11", 12));
  EXPECT_FALSE(fs::exists(root() / "vesmiro-sicherung-2026-06-11.json.gz"));
  EXPECT_FALSE(fs::exists(root() / "vesmiro-sicherung-2026-06-11.json.gz.sig"));
  EXPECT_TRUE(fs::exists(root() / "vesmiro-sicherung-2026-06-12.json.gz"));
  EXPECT_EQ(store->status(std::nullopt).dailyCount, 14u);
}

TEST_F(BackupStoreTest, BackupsDatedFourteenDaysBackGoWhateverTheirKind) {
  now = localMoment("2026-06-24", 15);
  const auto source = root() / saved({{"art", "vorher"}});
  const std::vector<std::string> kept{"vesmiro-sicherung-2026-06-11.json.gz",
                                      "vesmiro-sicherung-2026-06-11-235959.json.gz"};
  const std::vector<std::string> dropped{"vesmiro-sicherung-2026-06-10.json.gz",
                                         "vesmiro-sicherung-2026-06-10-235959.json.gz",
                                         "vesmiro-sicherung-2025-06-11.json.gz"};
  for (const auto& name : kept) copyBackup(source, root() / name);
  for (const auto& name : dropped) copyBackup(source, root() / name);
  // Named like a backup but signed with another key: never listed, still rotated.
  home.write("support/Sicherungen/vesmiro-sicherung-2026-06-09.json.gz", "foreign");

  store->pruneAll(now);
  for (const auto& name : kept) {
    EXPECT_TRUE(fs::exists(root() / name)) << name;
    EXPECT_TRUE(fs::exists(signaturePathOf(root() / name))) << name;
  }
  for (const auto& name : dropped) {
    EXPECT_FALSE(fs::exists(root() / name)) << name;
    EXPECT_FALSE(fs::exists(signaturePathOf(root() / name))) << name;
  }
  EXPECT_FALSE(fs::exists(root() / "vesmiro-sicherung-2026-06-09.json.gz"));
}

TEST_F(BackupStoreTest, StatusCountsDailyFilesOnlyAndNamesTheNewestDay) {
  auto empty = store->status(std::nullopt);
  EXPECT_EQ(empty.dailyCount, 0u);
  EXPECT_EQ(empty.newest, std::nullopt);
  EXPECT_EQ(empty.newestTime, std::nullopt);
  now = localMoment("2026-06-09", 8);
  (void)saved();
  now = localMoment("2026-06-10", 8);
  (void)saved();
  now = localMoment("2026-06-11", 8);
  (void)saved({{"art", "vorher"}});
  setModified(root() / "vesmiro-sicherung-2026-06-10.json.gz", localMoment("2026-06-10", 8, 1, 2));

  auto status = store->status(std::nullopt);
  EXPECT_EQ(status.dailyCount, 2u);
  EXPECT_EQ(status.newest, "vesmiro-sicherung-2026-06-10.json.gz");
  EXPECT_EQ(status.newestTime, "2026-06-10T08:01:02");
}

TEST_F(BackupStoreTest, ListIsNewestFirstAndTakesTheKindFromTheSignature) {
  now = localMoment("2026-06-10", 8);
  const auto first = saved();
  now = localMoment("2026-06-11", 8);
  const auto second = saved({{"art", "vorher"}});
  setModified(root() / first, localMoment("2026-06-12", 1));
  setModified(root() / second, localMoment("2026-06-11", 8, 0, 3));
  // A signature file without "art", as the first-key housekeeping could never write but an
  // older program might have.
  ASSERT_TRUE(backup::sign(root() / second, deviceKey(), backup::SignatureFields{}));

  auto list = store->list(std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, first);
  EXPECT_EQ(list[0].bytes, fs::file_size(root() / first));
  EXPECT_EQ(list[0].kind, "tag");
  EXPECT_EQ(list[0].time, "2026-06-12T01:00:00");
  EXPECT_EQ(list[1].name, second);
  EXPECT_EQ(list[1].kind, "tag");
  EXPECT_EQ(list[1].time, "2026-06-11T08:00:03");
}

TEST_F(BackupStoreTest, PruneRemovesLeftoversAndOrphansButNoForeignFile) {
  (void)saved();
  const std::vector<std::string> leftovers{
      "vesmiro-sicherung-2026-06-10-101010.json.gz.teil",
      "vesmiro-sicherung-2026-06-10-101010.json.gz.sig.teil",
      "vesmiro-sicherung-2026-06-09.json.gz.sig",  // its backup is gone
      "notizen.json.gz.sig",                       // foreign, but an orphan signature
  };
  const std::vector<std::string> foreign{"notizen.txt", "notizen.json.gz.teil",
                                         "vesmiro-sicherung-kaputt.txt"};
  for (const auto& name : leftovers) home.write("support/Sicherungen/" + name, "x");
  for (const auto& name : foreign) home.write("support/Sicherungen/" + name, "x");

  store->pruneAll(now);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(root() / name)) << name;
  for (const auto& name : foreign) EXPECT_TRUE(fs::exists(root() / name)) << name;
  EXPECT_EQ(listedNames().size(), 1u);
}

}  // namespace
}  // namespace vesmiro::testing
