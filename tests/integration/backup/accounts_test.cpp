/*
 * Checks how the store keeps the backups of different accounts apart, and how backups made without
 * an account pass to the first account that appears. Backups without an account lie in the root
 * folder, those of an account in a subfolder of it. The first call that names an account moves the
 * verified root backups there and writes a marker, which stops later accounts from taking any. The
 * tests advance the fixture's clock, call the store and then compare its answers with the files on
 * disk.
 */
#include "backup/accounts.h"
#include "backup/signature.h"
#include "backup_fixture.h"

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(BackupStoreTest, SaveAcceptsOnlyEnvelopesOfTheRequestedAccount) {
  struct Case {
    const char* name;
    std::optional<std::string> konto;
    // A null reaches envelopeText as a null member, which removes the entry; an empty string stays
    // in the envelope as an empty name.
    nlohmann::json envelopeKonto;  // null: absent
    std::optional<backup::BackupError> refusal;
  };
  const Case cases[] = {
      {"own account", kAccountA, kAccountA, std::nullopt},
      {"no account, none named", std::nullopt, nullptr, std::nullopt},
      {"no account, empty name", std::nullopt, "", std::nullopt},
      {"account A, envelope names B", kAccountA, kAccountB, backup::BackupError::otherKonto},
      {"account A, envelope names none", kAccountA, nullptr, backup::BackupError::otherKonto},
      {"no account, envelope names A", std::nullopt, kAccountA, backup::BackupError::otherKonto},
      {"account id in upper case", std::string("0B8E4C1A-3F2D-4E5B-9A7C-1D2E3F4A5B6C"),
       "0B8E4C1A-3F2D-4E5B-9A7C-1D2E3F4A5B6C", backup::BackupError::konto},
      {"path in the account id", std::string("../../../../../../../../../../../tmp"),
       "../../../../../../../../../../../tmp", backup::BackupError::konto},
  };
  for (const auto& c : cases) {
    // Each case saves at its own second, so the accepted backups do not share a moment.
    now += std::chrono::seconds(1);
    auto result =
        store->save(envelopeText({{"art", "vorher"}, {"konto", c.envelopeKonto}}), now, c.konto);
    if (!c.refusal) {
      EXPECT_TRUE(result) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    // The whole error is compared with the one backup::refusal builds for that code, not just the
    // fact of a failure.
    EXPECT_EQ(result.error(), backup::refusal(*c.refusal).error()) << c.name;
  }
  // Account A saved first, while the root had nothing to adopt. The two accepted saves without an
  // account came later and stay in the root, hence one and two.
  EXPECT_EQ(listedNames(kAccountA).size(), 1u);
  EXPECT_EQ(listedNames().size(), 2u);
  EXPECT_EQ(namesIn(root()).size(), 6u)
      << "two backups, their signatures, the account folder and the adoption marker";
}

TEST_F(BackupStoreTest, FirstAccountAdoptsTheVerifiedAccountlessBackupsOnce) {
  now = localMoment("2026-06-08", 8);
  const auto first = saved();
  now = localMoment("2026-06-09", 8);
  const auto second = saved();
  now = localMoment("2026-06-10", 8);
  const auto unverified = saved();
  // Without its signature this backup can't be verified, so adoption has to leave it behind.
  fs::remove(backup::signaturePathOf(root() / unverified));

  // The first call that names an account; asking for the status is enough to start the adoption.
  auto status = store->status(kAccountA);
  EXPECT_EQ(status.dailyCount, 2u);
  for (const auto& name : {first, second}) {
    EXPECT_TRUE(fs::exists(accountFolder(kAccountA) / name)) << name;
    EXPECT_TRUE(fs::exists(backup::signaturePathOf(accountFolder(kAccountA) / name))) << name;
    EXPECT_FALSE(fs::exists(root() / name)) << name;
  }
  EXPECT_TRUE(fs::exists(root() / unverified));
  auto marker = nlohmann::json::parse(fileText(root() / ".konto-uebernommen"));
  // The time is that of the adoption, read from the store's clock, not that of a backup.
  EXPECT_EQ(marker, (nlohmann::json{{"konto", kAccountA}, {"zeit", "2026-06-10T08:00:00"}}));

  // Backups made afterwards without an account stay in the root, and a later account gets none.
  now = localMoment("2026-06-11", 8);
  const auto later = saved();
  EXPECT_EQ(store->status(kAccountB).dailyCount, 0u);
  EXPECT_TRUE(listedNames(kAccountB).empty());
  // The unverified file still lies in the root too, but is not listed.
  EXPECT_EQ(listedNames(), std::vector<std::string>{later});
  // A download across accounts answers nothing.
  EXPECT_TRUE(store->backupFile(first, kAccountA));
  EXPECT_FALSE(store->backupFile(first, kAccountB));
  EXPECT_FALSE(store->backupFile(first, std::nullopt));
  // This path does exist below the root, so only a check of the name itself keeps the file from
  // being handed out.
  EXPECT_FALSE(store->backupFile("konto-" + kAccountA + "/" + first, std::nullopt));
}

TEST_F(BackupStoreTest, TakenNameStaysInTheRootAndTheMarkerIsStillWritten) {
  now = localMoment("2026-06-09", 8);
  const auto name = saved();
  fs::create_directories(accountFolder(kAccountA));
  // Account A gets a complete backup, signature included, under the same name before the adoption
  // runs.
  fs::copy_file(root() / name, accountFolder(kAccountA) / name);
  fs::copy_file(backup::signaturePathOf(root() / name),
                backup::signaturePathOf(accountFolder(kAccountA) / name));
  (void)store->list(kAccountA);
  // Adoption does not replace the file already there; the root keeps its copy and nothing is lost.
  EXPECT_TRUE(fs::exists(root() / name));
  EXPECT_TRUE(fs::exists(root() / ".konto-uebernommen"));
}

TEST_F(BackupStoreTest, FailedAdoptionIsLoggedAndTriedAgain) {
  now = localMoment("2026-06-09", 8);
  const auto name = saved();
  // A regular file at the folder's path keeps the store from creating the account folder.
  home.write("support/Sicherungen/konto-" + kAccountA, "a file where the folder belongs");
  EXPECT_EQ(store->status(kAccountA).dailyCount, 0u);
  ASSERT_EQ(systemLog.lines().size(), 1u);
  EXPECT_TRUE(systemLog.lines()[0].starts_with("Vesmiro Sicherungen dem Account zuordnen: "))
      << systemLog.lines()[0];
  // With no marker written, the adoption still counts as open and the next call tries it again.
  EXPECT_FALSE(fs::exists(root() / ".konto-uebernommen"));

  fs::remove(accountFolder(kAccountA));
  // Listing repeats the adoption now that the path is free, and the backup appears under its old
  // name.
  EXPECT_EQ(listedNames(kAccountA), std::vector<std::string>{name});
  EXPECT_TRUE(fs::exists(root() / ".konto-uebernommen"));
}

}  // namespace
}  // namespace vesmiro::testing
