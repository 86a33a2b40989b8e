/*
 * Checks the stored format of backups against independent tools: gzip and Python must unpack what
 * gzipMember packs, and openssl must compute the same HMAC as the signature. The other tests check
 * that the key is private to its user and that a backup whose file or signature was altered
 * disappears from both list and download. The format test works on plain strings, while the rest
 * save through the fixture's store and then look at, or change, the files it left.
 */
#include "backup/crc32.h"
#include "backup/gzip_member.h"
#include "backup/signature.h"
#include "backup_fixture.h"
#include "support/atomic_file.h"
#include "support/crypto.h"

#include <algorithm>
#include <cctype>
#include <span>

#include <random>

namespace vesmiro::testing {
namespace {

// Text, incompressible bytes and the empty envelope: every gzip reader must return them exactly.
std::vector<std::pair<std::string, std::string>> samples() {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(300'000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return {{"empty", ""},
          {"envelope", envelopeText({{"installation", "Küche \xE2\x82\xAC"}})},
          {"repetitive", std::string(2'000'000, 'a') + "b"},
          {"noise", noise}};
}

TEST(GzipMember, EveryGzipReaderReturnsTheExactBytes) {
  TemporaryFolder folder;
  for (const auto& [name, data] : samples()) {
    auto member = backup::gzipMember(data);
    ASSERT_TRUE(member) << name;
    // The ten-byte header and the eight-byte trailer alone make 18; this also keeps the substr
    // calls below within bounds.
    ASSERT_GE(member->size(), 18u) << name;
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(member->substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10))
        << name;
    auto trailer = member->substr(member->size() - 8);
    auto word = [&](int at) {
      std::uint32_t value = 0;
      // The trailer is little-endian, so the highest byte is taken first: 01 02 00 00 gives 0x0201
      // = 513. The cast keeps bytes above 0x7F from being sign-extended.
      for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(trailer[at + i]);
      return value;
    };
    EXPECT_EQ(word(0), backup::crc32(data)) << name;
    // The format stores the length modulo 2^32, which equals the size itself for samples this
    // small.
    EXPECT_EQ(word(4), data.size()) << name;

    auto file = folder.write(name + ".json.gz", *member);
    auto byGzip = runCommand("gzip -dc " + quoted(file));
    EXPECT_EQ(byGzip.exitStatus, 0) << name;
    // Compared as a plain condition, so that a failure prints the size and not up to two megabytes
    // of data.
    EXPECT_TRUE(byGzip.output == data)
        << name << ": gzip gave " << byGzip.output.size() << " bytes";
    auto byPython = runCommand(
        "python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
        quoted(file));
    EXPECT_EQ(byPython.exitStatus, 0) << name;
    EXPECT_TRUE(byPython.output == data) << name << ": python gave " << byPython.output.size();
  }
}

TEST_F(BackupStoreTest, SignatureIsTheHmacThatOpensslComputesWithTheKey) {
  std::string name = saved({{"installation", "inst"}, {"art", "vorher"}});
  auto file = root() / name;
  auto signature = nlohmann::json::parse(fileText(backup::signaturePathOf(file)));
  // Exactly three members: the two checked below and the mac.
  EXPECT_EQ(signature.size(), 3u) << signature;
  EXPECT_EQ(signature["art"], "vorher");
  EXPECT_EQ(signature["installation"], "inst");

  auto key = fileText(keyFile());
  ASSERT_EQ(key.size(), 32u);
  // The 32 key bytes become 64 hex digits, the form in which openssl takes the key.
  auto keyHex = support::lowerHex(std::as_bytes(std::span(key)));
  auto byOpenssl =
      runCommand("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + keyHex + " -r " + quoted(file));
  ASSERT_EQ(byOpenssl.exitStatus, 0);
  // With -r the digest comes before the file name; the 32 bytes of SHA-256 fill the first 64
  // characters.
  EXPECT_EQ(byOpenssl.output.substr(0, 64), signature["mac"]);
  // Compact JSON: the page and other tools read it as it stands.
  EXPECT_EQ(fileText(backup::signaturePathOf(file)).find_first_of(" \n"), std::string::npos);
}

TEST_F(BackupStoreTest, KeyAndItsFolderAreOnlyTheUsers) {
  (void)saved();
  std::filesystem::path key = keyFile();
  // The mask leaves out the set-user-ID, set-group-ID and sticky bits; the rest must be exactly
  // 0600.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The folder needs the execute bit as well, or its owner could not reach the key: 0700.
  EXPECT_EQ(std::filesystem::status(key.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Whatever changes the file or its signature makes the backup vanish from list and download.
TEST_F(BackupStoreTest, TamperedBackupsAreNeitherListedNorHandedOut) {
  struct Case {
    const char* name;
    // Takes the path of the backup and derives the signature's path from it where that is the file
    // to change.
    void (*tamper)(const std::filesystem::path& file);
  };
  const Case cases[] = {
      {"one byte of the file changed",
       [](const std::filesystem::path& file) {
         auto bytes = fileText(file);
         // Flipping one bit leaves the length as it was, so a check of the size alone would not
         // notice.
         bytes[bytes.size() / 2] ^= 1;
         // A fatal assertion here leaves only the lambda, not the test.
         ASSERT_TRUE(support::writeFileAtomically(file, bytes));
       }},
      {"signature deleted",
       [](const std::filesystem::path& file) {
         std::filesystem::remove(backup::signaturePathOf(file));
       }},
      {"mac in upper case",
       [](const std::filesystem::path& file) {
         auto signature = nlohmann::json::parse(fileText(backup::signaturePathOf(file)));
         std::string mac = signature["mac"];
         // The digits still stand for the same value, so the mac has to match as text, in lower
         // case. toupper needs the cast because a negative char is outside its range.
         for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         signature["mac"] = mac;
         ASSERT_TRUE(support::writeFileAtomically(backup::signaturePathOf(file), signature.dump()));
       }},
      {"mac not a string",
       [](const std::filesystem::path& file) {
         // Valid JSON of the wrong type must count as a bad signature and not end the listing with
         // an exception.
         ASSERT_TRUE(support::writeFileAtomically(backup::signaturePathOf(file), R"({"mac":1})"));
       }},
      {"signature not JSON",
       [](const std::filesystem::path& file) {
         ASSERT_TRUE(support::writeFileAtomically(backup::signaturePathOf(file), "mac"));
       }},
  };
  for (const auto& c : cases) {
    // A day later for each case, so the new backup is the newest and comes first, ahead of those
    // left by earlier cases.
    now += std::chrono::hours(24);
    std::string name = saved();
    ASSERT_EQ(listedNames().front(), name) << c.name;
    // The backup is listed and handed out before the change, so its absence afterwards can only
    // come from the tampering.
    ASSERT_TRUE(store->backupFile(name, std::nullopt)) << c.name;
    c.tamper(root() / name);
    auto listed = listedNames();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end()) << c.name;
    EXPECT_FALSE(store->backupFile(name, std::nullopt)) << c.name;
  }
}

}  // namespace
}  // namespace vesmiro::testing
