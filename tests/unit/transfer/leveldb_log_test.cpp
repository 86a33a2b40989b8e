#include "transfer/leveldb_log.h"
#include "transfer/crc32c.h"
#include "transfer/leveldb_batch.h"
#include "transfer/leveldb_coding.h"
#include "transfer/spotify_store_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmiro::transfer::leveldb {
namespace {

struct Header {
  std::uint32_t maskedCrc;
  std::size_t length;
  int type;
};

Header headerAt(const std::string& bytes, std::size_t at) {
  return {static_cast<std::uint32_t>(loadFixed(std::string_view(bytes).substr(at), 4)),
          static_cast<std::size_t>(loadFixed(std::string_view(bytes).substr(at + 4), 2)),
          static_cast<unsigned char>(bytes[at + 6])};
}

class RecordingBatch final : public BatchSink {
 public:
  void entry(std::string_view key, std::uint64_t sequence,
             std::optional<std::string_view> value) override {
    seen.push_back(std::string(key) + "@" + std::to_string(sequence) + "=" +
                   (value ? std::string(*value) : "<deleted>"));
  }
  std::vector<std::string> seen;
};

TEST(LevelDbLog, SmallRecordIsOneFullFragmentWithLevelDbsChecksum) {
  const std::string bytes = logFragments(100, "batch");
  ASSERT_EQ(bytes.size(), 7u + 5u);
  const Header header = headerAt(bytes, 0);
  EXPECT_EQ(header.length, 5u);
  EXPECT_EQ(header.type, 1);
  EXPECT_EQ(header.maskedCrc, maskCrc32c(crc32c("\x01"
                                                "batch")));
}

TEST(LevelDbLog, BlockTailTooShortForAHeaderIsPaddedWithZeros) {
  // 32765 bytes used: three remain, fewer than a header, so they are zeros.
  const std::string bytes = logFragments(32765, "abc");
  ASSERT_EQ(bytes.size(), 3u + 7u + 3u);
  EXPECT_EQ(bytes.substr(0, 3), std::string(3, '\0'));
  EXPECT_EQ(headerAt(bytes, 3).type, 1);
}

TEST(LevelDbLog, RecordLongerThanTheBlockSpansFragmentsAndReadsBack) {
  std::string record(80000, 'r');
  for (std::size_t i = 0; i < record.size(); i += 97) record[i] = static_cast<char>(i);
  const std::uint64_t start = 32768 - 7;  // Exactly a header's room left: an empty first fragment.
  const std::string bytes = logFragments(start, record);

  std::vector<int> types;
  for (std::size_t at = 0; at < bytes.size();) {
    const Header header = headerAt(bytes, at);
    types.push_back(header.type);
    at += 7 + header.length;
  }
  EXPECT_EQ(types, (std::vector<int>{2, 3, 3, 4}));

  // One record before fills the file up to `start`.
  const std::string filler(start - 7, 'f');
  const std::string file = logFragments(0, filler) + bytes;
  ASSERT_EQ(file.size(), start + bytes.size());
  const LogRecords records(file);
  EXPECT_EQ(records.records(), (std::vector<std::string_view>{filler, record}));
}

TEST(LevelDbLog, ReaderToleratesTruncationAndStrayFragments) {
  std::string file = logFragments(0, "one");
  file += logFragments(file.size(), "two");
  const std::string whole = file;
  // A fragment cut off by the end of the file ends the scan.
  file += logFragments(file.size(), "three").substr(0, 9);
  EXPECT_EQ(LogRecords(file).records(), (std::vector<std::string_view>{"one", "two"}));
  // A middle fragment with no start before it is ignored.
  std::string stray = whole;
  appendFixed32(stray, maskCrc32c(crc32c("x", crc32c("\x03"))));
  stray += std::string("\x01\0\x03x", 4);
  stray += logFragments(stray.size(), "four");
  EXPECT_EQ(LogRecords(stray).records(), (std::vector<std::string_view>{"one", "two", "four"}));
  // A fragment whose checksum fails drops the rest of its block; the next block is read.
  std::string damaged = whole;
  damaged[kLogHeaderSize] ^= 1;  // inside "one"
  damaged.resize(kLogBlockSize, '\0');
  damaged += logFragments(damaged.size(), "next block");
  EXPECT_EQ(LogRecords(damaged).records(), (std::vector<std::string_view>{"next block"}));
}

TEST(LevelDbBatch, PutsAndDeletionsCarryConsecutiveSequenceNumbers) {
  std::string batch = buildWriteBatch(41, {{"a", "1"}, {"b", "2"}});
  // Append a deletion by hand and raise the count to three.
  batch += std::string(
      "\x00\x01"
      "a",
      3);
  batch[8] = 3;
  RecordingBatch sink;
  ASSERT_TRUE(scanWriteBatch(batch, sink));
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"a@41=1", "b@42=2", "a@43=<deleted>"}));
}

TEST(LevelDbBatch, CutOffLengthsFailAndOverrunsEndTheBatchQuietly) {
  const std::string header = buildWriteBatch(1, {});
  const struct {
    const char* what;
    std::string tail;
    bool parses;
    std::size_t entries;
  } cases[] = {
      {"key length cut off", "\x01\x80", false, 0},
      {"value length missing", "\x01\x01k", false, 0},
      {"value length cut off", "\x01\x01k\x80", false, 0},
      {"key past the record", "\x01\x05k", true, 0},
      {"value past the record", "\x01\x01k\x09v", true, 0},
  };
  for (const auto& c : cases) {
    std::string batch = header + c.tail;
    batch[8] = 1;
    RecordingBatch sink;
    auto scanned = scanWriteBatch(batch, sink);
    EXPECT_EQ(scanned.has_value(), c.parses) << c.what;
    if (!scanned) {
      EXPECT_EQ(scanned.error().text, store_texts::kDamaged) << c.what;
    }
    EXPECT_EQ(sink.seen.size(), c.entries) << c.what;
  }
  RecordingBatch sink;
  EXPECT_TRUE(scanWriteBatch("short", sink));
}

TEST(LevelDbManifest, LastSequenceIsFoundBehindTheOtherFields) {
  std::string edit;
  appendVarint(edit, 1);  // Comparator name.
  appendVarint(edit, 26);
  edit += "leveldb.BytewiseComparator";
  appendVarint(edit, 2);  // Log number.
  appendVarint(edit, 7);
  appendVarint(edit, 7);  // New file: level, number, size, smallest, largest.
  appendVarint(edit, 0);
  appendVarint(edit, 5);
  appendVarint(edit, 1234);
  appendVarint(edit, 9);
  edit += "smallest!";
  appendVarint(edit, 8);
  edit += "largest!";
  appendVarint(edit, 4);  // Last sequence.
  appendVarint(edit, 620);
  EXPECT_EQ(lastSequenceOfVersionEdit(edit), 620u);

  // An unknown tag ends the record before a later sequence is seen.
  std::string unknown;
  appendVarint(unknown, 8);
  appendVarint(unknown, 4);
  appendVarint(unknown, 999);
  EXPECT_EQ(lastSequenceOfVersionEdit(unknown), std::nullopt);
}

}  // namespace
}  // namespace vesmiro::transfer::leveldb
