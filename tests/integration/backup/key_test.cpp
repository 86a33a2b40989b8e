#include "backup/signature.h"
#include "backup_fixture.h"
#include "support/atomic_file.h"

#include <sys/stat.h>

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(BackupStoreTest, KeyOfTheWrongLengthLocksSavingAndStaysUntouched) {
  now = localMoment("2026-06-09", 8);
  (void)saved();
  for (std::size_t length : {31u, 33u, 0u}) {
    const std::string odd(length, 'k');
    ASSERT_TRUE(support::writeFileAtomically(keyFile(), odd, 0600));
    makeStore();
    auto result = store->save(envelopeText(), now, std::nullopt);
    ASSERT_FALSE(result) << length;
    EXPECT_TRUE(result.error().forUser()) << length;
    EXPECT_EQ(result.error().text,
              "Das Gerät ist gesperrt; die Sicherung folgt beim nächsten Mal.");
    EXPECT_EQ(fileText(keyFile()), odd) << length;
    // The daily file is still counted, but nothing can be verified without the key.
    EXPECT_EQ(store->status(std::nullopt).dailyCount, 1u) << length;
    EXPECT_TRUE(store->list(std::nullopt).empty()) << length;
    EXPECT_FALSE(store->backupFile("vesmiro-sicherung-2026-06-09.json.gz", std::nullopt));
  }
}

TEST_F(BackupStoreTest, KeyThatCannotBeReadLocksSaving) {
  fs::create_directories(keyFile());  // reading a folder fails, as a protected file would
  auto result = store->save(envelopeText(), now, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), backup::refusal(backup::BackupError::locked).error());
  EXPECT_TRUE(fs::is_directory(keyFile()));
}

TEST_F(BackupStoreTest, NewKeyDropsSignedBackupsAndSignsTheUnsignedOnes) {
  now = localMoment("2026-06-09", 8);
  const auto signedBefore = saved();
  // Backups from before any key: one in the root, one in an account folder.
  const auto bytes = fileText(root() / signedBefore);
  home.write("support/Sicherungen/vesmiro-sicherung-2026-06-08.json.gz", bytes);
  home.write("support/Sicherungen/konto-" + kAccountA + "/vesmiro-sicherung-2026-06-07.json.gz",
             bytes);
  const auto oldKey = fileText(keyFile());
  fs::remove(keyFile());
  makeStore();

  EXPECT_EQ(listedNames(), std::vector<std::string>{"vesmiro-sicherung-2026-06-08.json.gz"});
  EXPECT_NE(fileText(keyFile()), oldKey);
  EXPECT_EQ(fileText(keyFile()).size(), 32u);
  auto housekept = nlohmann::json::parse(
      fileText(accountFolder(kAccountA) / "vesmiro-sicherung-2026-06-07.json.gz.sig"));
  EXPECT_EQ(housekept.size(), 2u);
  EXPECT_EQ(housekept["art"], "tag");
  EXPECT_TRUE(store->backupFile("vesmiro-sicherung-2026-06-07.json.gz", kAccountA));
  EXPECT_FALSE(store->backupFile(signedBefore, std::nullopt));
}

TEST_F(BackupStoreTest, FirstKeyMovesBackupsFromTheOldDocumentsFolder) {
  const auto old = home.path() / "documents" / "Sicherungen";
  home.write("documents/Sicherungen/vesmiro-sicherung-2026-06-01.json.gz", "a");
  home.write("documents/Sicherungen/vesmiro-sicherung-2026-06-02.json.gz", "b");
  home.write("documents/Sicherungen/notizen.txt", "c");
  // A name already taken in the new location stays where it was.
  home.write("support/Sicherungen/vesmiro-sicherung-2026-06-02.json.gz", "new");

  (void)store->status(std::nullopt);
  EXPECT_EQ(fileText(root() / "vesmiro-sicherung-2026-06-01.json.gz"), "a");
  EXPECT_TRUE(fs::exists(root() / "vesmiro-sicherung-2026-06-01.json.gz.sig"));
  EXPECT_EQ(fileText(root() / "vesmiro-sicherung-2026-06-02.json.gz"), "new");
  EXPECT_EQ(namesIn(old),
            (std::vector<std::string>{"notizen.txt", "vesmiro-sicherung-2026-06-02.json.gz"}));

  fs::remove(old / "notizen.txt");
  fs::remove(old / "vesmiro-sicherung-2026-06-02.json.gz");
  fs::remove(keyFile());
  makeStore();
  (void)store->status(std::nullopt);
  EXPECT_FALSE(fs::exists(old)) << "an emptied old folder is removed";
}

// A key that cannot be written serves the rest of the process: a backup saved with it stays
// listed, instead of disappearing behind yet another new key on the next call.
TEST_F(BackupStoreTest, KeyThatCannotBeWrittenServesTheWholeProcess) {
  home.write("support/Schluessel", "a file where the key folder belongs");
  now = localMoment("2026-06-10", 8);
  const auto first = saved({{"art", "vorher"}});
  now += std::chrono::minutes(1);
  const auto second = saved({{"art", "vorher"}});
  EXPECT_EQ(listedNames(), (std::vector<std::string>{second, first}));
  ASSERT_TRUE(store->backupFile(first, std::nullopt));

  // Once the key can be written, the same key is kept on disk.
  fs::remove(home.path() / "support" / "Schluessel");
  EXPECT_EQ(listedNames().size(), 2u);
  ASSERT_TRUE(fs::exists(keyFile()));
  makeStore();
  EXPECT_EQ(listedNames().size(), 2u);
}

}  // namespace
}  // namespace vesmiro::testing
