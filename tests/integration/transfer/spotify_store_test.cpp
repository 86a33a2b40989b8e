// The local-storage reader and appender against databases that the real LevelDB library writes
// and reads back.
#include "transfer/spotify_store.h"
#include "support/atomic_file.h"
#include "support/temporary_folder.h"
#include "transfer/leveldb_coding.h"
#include "transfer/leveldb_log.h"
#include "transfer/leveldb_table.h"
#include "transfer/spotify_values.h"

#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace vesmiro::transfer {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPrefix = "_https://client.test";

std::string rawKey(const std::string& name) { return spotify_values::rawKey(kPrefix, name); }

// Opens a folder with the real library and closes it on destruction. The tests put it in inner
// blocks so that the files are complete and the lock is released before the next step reads,
// damages or reopens them. Check `status` first: after a failed open `db` is null and the other
// methods must not be called.
class RealDatabase {
 public:
  RealDatabase(const fs::path& folder, bool snappy, bool paranoid = false) {
    ::leveldb::Options options;
    options.create_if_missing = true;
    options.paranoid_checks = paranoid;
    options.compression = snappy ? ::leveldb::kSnappyCompression : ::leveldb::kNoCompression;
    ::leveldb::DB* opened = nullptr;
    status = ::leveldb::DB::Open(options, folder.string(), &opened);
    db.reset(opened);
  }
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(db->Put({}, rawKey(name), spotify_values::encodeRawValue(text)).ok());
    ++operations;
  }
  void remove(const std::string& name) {
    ASSERT_TRUE(db->Delete({}, rawKey(name)).ok());
    ++operations;
  }
  // Any failed lookup counts as absent, so a deleted name and one never written both give nullopt.
  std::optional<std::string> get(const std::string& name) {
    std::string raw;
    if (!db->Get({}, rawKey(name), &raw).ok()) return std::nullopt;
    return spotify_values::decodeRawValue(raw);
  }
  // Null bounds cover the whole key range. The entries still in memory are flushed as well, so
  // writes made before this call end up in tables and later ones in a fresh log.
  void compact() { db->CompactRange(nullptr, nullptr); }

  ::leveldb::Status status;
  std::unique_ptr<::leveldb::DB> db;
  // LevelDB gives each put and each deletion its own sequence number, starting at 1, so in a
  // database that was new this equals the last number used.
  std::uint64_t operations = 0;
};

bool hasFileWithExtension(const fs::path& folder, const std::string& extension) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == extension) return true;
  return false;
}

// The run of 200 equal characters makes Snappy worthwhile, since LevelDB stores a block
// uncompressed when too little is saved. The number keeps the values distinct, so a mixed-up entry
// shows.
std::string compressibleText(int i) {
  return "{\"name\":\"Preset " + std::to_string(i) + "\",\"filters\":" + std::string(200, 'f') +
         "}";
}

TEST(SpotifyStoreWithRealLevelDb, ReadsTablesAndLogsWithDeletionsAndReputs) {
  for (bool snappy : {false, true}) {
    testing::TemporaryFolder folder;
    std::uint64_t operations = 0;
    {
      RealDatabase real(folder.path(), snappy);
      ASSERT_TRUE(real.status.ok()) << real.status.ToString();
      for (int i = 0; i < 3000; ++i)
        real.put("acct:filler" + std::to_string(i), compressibleText(i));
      real.put("acct:kept", "alt");
      real.put("acct:deleted", "weg");
      real.put("acct:reput", "erst");
      // Moves the first values into tables. The two deletions then reach the tables through the
      // second compaction, and the last three operations stay in the log, because closing does not
      // flush it.
      real.compact();
      real.remove("acct:deleted");
      real.remove("acct:reput");
      real.compact();
      real.put("acct:reput", "Bass €");
      real.put("acct:logged", "[]");
      real.remove("acct:filler7");
      operations = real.operations;
    }
    ASSERT_TRUE(hasFileWithExtension(folder.path(), ".ldb")) << snappy;

    // kept and filler8 come from tables and logged from the log. For reput the log's value must
    // win over the table's deletion, and for filler7 the log's deletion over the table's value.
    auto values = SpotifyStore::readValues(
        {folder.path(), kPrefix}, {"acct:kept", "acct:deleted", "acct:reput", "acct:logged",
                                   "acct:filler7", "acct:filler8", "acct:never"});
    ASSERT_TRUE(values) << values.error().text;
    EXPECT_EQ(values->texts, (std::vector<std::optional<std::string>>{
                                 "alt", std::nullopt, "Bass €", "[]", std::nullopt,
                                 compressibleText(8), std::nullopt}))
        << "snappy " << snappy;
    // 3003 puts, 2 deletions, then 2 puts and 1 deletion make 3008.
    EXPECT_EQ(values->highestSequence, operations) << "snappy " << snappy;
  }
}

// A log damaged by a crash is read as LevelDB itself recovers it: a torn last record is dropped,
// and a record whose checksum fails is dropped with the rest of its block, so neither can raise
// the sequence number the next write continues from.
TEST(SpotifyStoreWithRealLevelDb, DamagedLogsAreReadAsLevelDbRecoversThem) {
  struct Case {
    const char* name;
    std::function<void(std::string& log)> damage;
  };
  // Cutting 3 bytes leaves the last record shorter than its header says. Flipping 0x20 turns one
  // 'b' into 'B', so the length still fits but the checksum does not. The letters can be searched
  // for because the log is not compressed and such text is stored one byte per character.
  const Case cases[] = {
      {"torn last record", [](std::string& log) { log.resize(log.size() - 3); }},
      {"bad checksum in the second record",
       [](std::string& log) { log[log.find("bbbb")] ^= 0x20; }},
      {"bad checksum in the last record", [](std::string& log) { log[log.find("cccc")] ^= 0x20; }},
  };
  const std::vector<std::string> names = {"acct:a", "acct:b", "acct:c"};
  for (const auto& c : cases) {
    testing::TemporaryFolder folder;
    {
      RealDatabase real(folder.path(), false);
      ASSERT_TRUE(real.status.ok()) << real.status.ToString();
      real.put("acct:a", "aaaa");
      real.put("acct:b", "bbbb");
      real.put("acct:c", "cccc");
    }
    fs::path log;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().extension() == ".log") log = entry.path();
    ASSERT_FALSE(log.empty());
    std::string bytes = support::readFile(log).value();
    c.damage(bytes);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes;

    // Ours first: LevelDB rewrites the files when it recovers.
    auto ours = SpotifyStore::readValues({folder.path(), kPrefix}, names);
    ASSERT_TRUE(ours) << c.name << ": " << ours.error().text;
    // Without paranoid checks the library drops damaged log records and still opens the database.
    RealDatabase real(folder.path(), false);
    ASSERT_TRUE(real.status.ok()) << c.name << ": " << real.status.ToString();
    std::vector<std::optional<std::string>> theirs;
    std::uint64_t kept = 0;
    for (const auto& name : names) {
      theirs.push_back(real.get(name));
      if (theirs.back()) ++kept;
    }
    EXPECT_EQ(ours->texts, theirs) << c.name;
    // Makes sure the damage really cost an entry; otherwise the comparison would prove nothing.
    EXPECT_LT(kept, names.size()) << c.name;
    // The survivors are the earliest writes, so their count is also the last sequence number: a
    // torn third record leaves 2. A bad second record takes the third with it, as both share a
    // block, and leaves 1.
    EXPECT_EQ(ours->highestSequence, kept) << c.name;
  }
}

TEST(SpotifyStoreWithRealLevelDb, AppendedBatchesAreReadBackWithParanoidChecks) {
  // A log of 32765 bytes leaves 3 in its 32768-byte block, too few for a 7-byte record header, so
  // the appended record has to start in the next block. A value of 100000 bytes is longer than
  // three blocks, so its batch must be split into fragments.
  const struct {
    const char* what;
    // The one value put before, sized so that the log ends where the case needs it.
    std::size_t valueBefore;
    std::size_t valueAppended;
  } cases[] = {
      // Header 7 + batch header 12 + tag 1 + key length 1 + key "k" 1 + value length 3 bytes.
      {"log of 32765 bytes", 32765 - 7 - 18, 100},
      {"batch spanning several blocks", 10, 100000},
      {"ordinary append", 10, 10},
  };
  for (const auto& c : cases) {
    testing::TemporaryFolder folder;
    {
      RealDatabase real(folder.path(), true);
      // Written without rawKey() or value encoding, because the sizes above count a one-byte key
      // and the bare value.
      ASSERT_TRUE(real.db->Put({}, "k", std::string(c.valueBefore, 'v')).ok());
    }
    fs::path log;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().extension() == ".log") log = entry.path();
    if (c.valueBefore > 1000) {
      ASSERT_EQ(fs::file_size(log), 32765u) << c.what;
    }

    // With no names asked for, the result still carries the highest sequence number, which the
    // write must continue from.
    auto before = SpotifyStore::readValues({folder.path(), kPrefix}, {});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->highestSequence, 1u) << c.what;
    const std::string big(c.valueAppended, 'x');
    ASSERT_TRUE(SpotifyStore::writeValues({folder.path(), kPrefix},
                                          {{"acct:a", big}, {"acct:b", "Küche €"}},
                                          before->highestSequence))
        << c.what;

    {
      // Paranoid checks turn a damaged log record into a failed open, so a badly framed append
      // cannot go unnoticed.
      RealDatabase real(folder.path(), true, /*paranoid=*/true);
      ASSERT_TRUE(real.status.ok()) << c.what << ": " << real.status.ToString();
      EXPECT_EQ(real.get("acct:a"), big) << c.what;
      EXPECT_EQ(real.get("acct:b"), "Küche €") << c.what;
      real.put("acct:c", "danach");
    }
    // Reopening moved the appended entries from the log into a table, while acct:c lies in the new
    // log, so this reads from both.
    auto after = SpotifyStore::readValues({folder.path(), kPrefix}, {"acct:a", "acct:c"});
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(after->texts[0], big) << c.what;
    // The library continued after our two entries (2 and 3) with 4.
    EXPECT_EQ(after->highestSequence, 4u) << c.what;
  }
}

TEST(SpotifyStoreWithRealLevelDb, ManifestSequenceBeyondTheTablesIsHonoured) {
  testing::TemporaryFolder folder;
  {
    RealDatabase real(folder.path(), false);
    for (int i = 0; i < 500; ++i) real.put("acct:k" + std::to_string(i), "v");
    real.compact();
  }
  // The library's own manifest, with one more version edit whose last sequence (620) lies
  // beyond every table: as when the newest entries were deleted again before a compaction.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (!entry.path().filename().string().starts_with("MANIFEST-")) continue;
    std::string edit;
    // The edit is a field tag, 4 for the last sequence, followed by the value, both as varints.
    leveldb::appendVarint(edit, 4);
    leveldb::appendVarint(edit, 620);
    // The current file size tells logFragments where in a block the new record begins.
    std::ofstream(entry.path(), std::ios::binary | std::ios::app)
        << leveldb::logFragments(fs::file_size(entry.path()), edit);
  }
  struct Highest final : leveldb::EntrySink {
    // A table key ends in 8 bytes holding the sequence number shifted left by 8 plus the entry
    // type. A put with number 500 is stored as 500 * 256 + 1 = 128001, and shifting right by 8
    // gives 500 again. Keys must be at least 8 bytes long.
    void entry(std::string_view key, std::string_view) override {
      highest = std::max(highest, leveldb::loadFixed(key.substr(key.size() - 8), 8) >> 8);
    }
    std::uint64_t highest = 0;
  } tables;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (entry.path().extension() == ".ldb") {
      ASSERT_TRUE(leveldb::scanTable(support::readFile(entry.path()).value(), tables));
    }
  }
  // The tables alone lead to 500, so the 620 expected below can only come from the manifest.
  ASSERT_EQ(tables.highest, 500u);

  auto values = SpotifyStore::readValues({folder.path(), kPrefix}, {});
  ASSERT_TRUE(values);
  EXPECT_EQ(values->highestSequence, 620u);
  ASSERT_TRUE(SpotifyStore::writeValues({folder.path(), kPrefix}, {{"acct:new", "1"}}, 620));
  EXPECT_EQ(SpotifyStore::readValues({folder.path(), kPrefix}, {})->highestSequence, 621u);
}

TEST(SpotifyStoreWithRealLevelDb, TransferReplacesPresetsAndRestoreBringsTheSavedOneBack) {
  testing::TemporaryFolder folder;
  const fs::path prefs = folder.path() / "Users" / "acct-user" / "prefs";
  const std::string oldSaved = R"({"displayName":"Rock","key":"Rock"})";
  {
    RealDatabase real(folder.path(), true);
    real.put("acct:audio.equalizer.saved_preset", oldSaved);
    // One name is also in the transferred presets, one is "Vesmiro", and two are unrelated and
    // must survive.
    real.put("acct:eq_custom_presets",
             R"([{"name":"Rock"},{"name":"Bass €"},{"name":"Vesmiro"},{"name":"Jazz"}])");
    // A list under another account's name, so that the transfer has to pick the right one.
    real.put("other:eq_custom_presets", "[]");
  }
  const std::vector<SpotifyPreset> presets = {{.name = "Bass €", .bands = {1, 2, 3, 4, 5, 6}},
                                              {.name = "Zwei"}};
  auto previous = SpotifyStore::transferPresets({folder.path(), kPrefix}, presets, prefs);
  ASSERT_TRUE(previous) << previous.error().text;
  // The transfer hands back the saved preset it replaced, which is what restoreSavedPreset takes
  // further down.
  EXPECT_EQ(*previous, oldSaved);
  {
    RealDatabase real(folder.path(), true, true);
    ASSERT_TRUE(real.status.ok()) << real.status.ToString();
    const auto list = nlohmann::json::parse(real.get("acct:eq_custom_presets").value());
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry["name"]);
    // Both "Bass €" and "Vesmiro" leave their old places; the others keep their order and the
    // transferred presets follow.
    EXPECT_EQ(names, (std::vector<std::string>{"Rock", "Jazz", "Bass €", "Zwei"}));
    const auto saved = nlohmann::json::parse(real.get("acct:audio.equalizer.saved_preset").value());
    // The first transferred preset becomes the saved one; its sixth band, 6, is the gain at index
    // 5.
    EXPECT_EQ(saved["key"], "Bass €");
    EXPECT_EQ(saved["filters"][5]["gain"], 6);
    // A name above U+00FF makes the stored value UTF-16.
    std::string raw;
    ASSERT_TRUE(real.db->Get({}, rawKey("acct:audio.equalizer.saved_preset"), &raw).ok());
    EXPECT_EQ(raw.front(), '\0');
  }

  ASSERT_TRUE(SpotifyStore::restoreSavedPreset({folder.path(), kPrefix}, oldSaved, prefs));
  RealDatabase real(folder.path(), true, true);
  ASSERT_TRUE(real.status.ok()) << real.status.ToString();
  EXPECT_EQ(real.get("acct:audio.equalizer.saved_preset"), oldSaved);
}

// A database that another process has open (the client, here a child process with the real
// library) is seen as open and not appended to; once that process is gone it is written again.
// Its lock does not count against the process that holds it itself.
TEST(SpotifyStoreWithRealLevelDb, ADatabaseOpenInAnotherProcessIsNotWrittenInto) {
  testing::TemporaryFolder folder;
  const fs::path prefs = folder.path() / "Users" / "acct-user" / "prefs";
  const SpotifyStore::Location location{folder.path(), kPrefix};
  {
    RealDatabase real(folder.path(), true);
    real.put("acct:eq_custom_presets", "[]");
    EXPECT_FALSE(SpotifyStore::openElsewhere(location));
  }
  // The child writes one byte once its open has finished, and the parent's read blocks until then,
  // so the check cannot run too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the database itself, so the lock belongs to its process, and then pauses to
    // keep it until it is killed.
    RealDatabase real(folder.path(), true);
    char opened = real.status.ok() ? '1' : '0';
    (void)::write(ready[1], &opened, 1);
    ::pause();
    ::_exit(0);
  }
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ASSERT_EQ(opened, '1');
  EXPECT_TRUE(SpotifyStore::openElsewhere(location));
  const std::vector<SpotifyPreset> presets = {{.name = "Eins"}};
  auto refused = SpotifyStore::transferPresets(location, presets, prefs);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Asserted only after the child has been killed and reaped, since a failing ASSERT returns at
  // once and would leave it running.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Spotifys Speicher ist noch geöffnet.");

  // The kernel drops a process's locks when it ends, and waitpid has confirmed that end.
  EXPECT_FALSE(SpotifyStore::openElsewhere(location));
  ASSERT_TRUE(SpotifyStore::transferPresets(location, presets, prefs));
  RealDatabase real(folder.path(), true, true);
  ASSERT_TRUE(real.status.ok()) << real.status.ToString();
  // The refused transfer left the list empty, so the new preset stands first.
  EXPECT_EQ(nlohmann::json::parse(real.get("acct:eq_custom_presets").value())[0]["name"], "Eins");
}

TEST(SpotifyStoreWithRealLevelDb, WritingNeedsALogFile) {
  testing::TemporaryFolder folder;
  // The folder is empty: writeValues appends to an existing log and reports an error instead of
  // creating a database.
  auto written = SpotifyStore::writeValues({folder.path(), kPrefix}, {{"a", "b"}}, 0);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text,
            "Spotifys Speicher wurde nicht gefunden. Spotify einmal öffnen und wieder schließen.");
}

}  // namespace
}  // namespace vesmiro::transfer
