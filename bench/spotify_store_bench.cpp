// The streaming client's local storage, side by side with the real libraries in one run:
// reading a database of a million small entries against the real LevelDB opening and iterating
// it, our Snappy decompressor against libsnappy on 4 KiB blocks, and CRC-32C against the
// slice-by-8 table it falls back to.
#include "transfer/crc32c.h"
#include "transfer/snappy.h"
#include "transfer/spotify_store.h"
#include "transfer/spotify_values.h"

#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <snappy.h>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vesmiro::transfer;

// A multiple of the 10,000-entry batch below; with any other count the last partial batch would
// never be written.
constexpr int kEntries = 1'000'000;
constexpr std::size_t kBlockSize = 4096;
constexpr const char* kPrefix = "_https://client.test";

// Built once for the run and removed at exit: all entries compacted into Snappy tables, as the
// client leaves its storage after a while.
struct Database {
  // The process ID in the folder name keeps two concurrent runs from sharing one database.
  Database() : folder(fs::temp_directory_path() / ("vesmiro-bench-" + std::to_string(getpid()))) {
    ::leveldb::Options options;
    options.create_if_missing = true;
    ::leveldb::DB* db = nullptr;
    if (!::leveldb::DB::Open(options, folder.string(), &db).ok()) std::abort();
    ::leveldb::WriteBatch batch;
    for (int i = 0; i < kEntries; ++i) {
      // Entry 123, for example, is stored under "acct:entry123" with the text {"value":861}, each
      // passed through the client's own encoding.
      batch.Put(spotify_values::rawKey(kPrefix, "acct:entry" + std::to_string(i)),
                spotify_values::encodeRawValue("{\"value\":" + std::to_string(i * 7) + "}"));
      // Writes at i = 9,999, 19,999 and so on up to 999,999, which keeps the batch in memory
      // small.
      if (i % 10'000 == 9'999) {
        (void)db->Write({}, &batch);
        // Without this the next write would store the earlier entries again, and the highest
        // sequence number would no longer equal kEntries.
        batch.Clear();
      }
    }
    // Two null bounds mean the whole key range.
    db->CompactRange(nullptr, nullptr);
    // Closing the database releases LevelDB's lock on the folder, which the iterating benchmark
    // needs in order to open it again.
    delete db;
  }
  ~Database() { fs::remove_all(folder); }
  fs::path folder;
};

const Database& database() {
  // Built on the first call and shared by both reading benchmarks, which call this ahead of their
  // loops so that the build is not timed.
  static const Database built;
  return built;
}

std::vector<std::string> sampleBlocks() {
  // JSON-like text with repeats near and far, the kind of data local storage holds.
  std::mt19937 random(7);
  // The fixed seed gives the same 64 blocks on every call, so both decompressors work on equal
  // input.
  std::vector<std::string> blocks;
  for (int b = 0; b < 64; ++b) {
    std::string block;
    while (block.size() < kBlockSize) {
      block += "{\"frequency\":" + std::to_string(random() % 20000) +
               ",\"gain\":" + std::to_string(static_cast<int>(random() % 240) - 120) +
               ",\"key\":\"audio.equalizer.band\",\"type\":\"peaking\"}";
    }
    // The loop overshoots by part of a record; cutting to exactly 4096 bytes keeps the throughput
    // figures right.
    block.resize(kBlockSize);
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<std::string> compressedBlocks() {
  std::vector<std::string> compressed;
  for (const std::string& block : sampleBlocks()) {
    std::string out;
    snappy::Compress(block.data(), block.size(), &out);
    compressed.push_back(out);
  }
  return compressed;
}

void BM_ReadValues_Ours(benchmark::State& state) {
  const Database& db = database();
  for (auto _ : state) {
    // One key that exists and one that was never written, so the lookup covers both a hit and a
    // miss.
    auto values = SpotifyStore::readValues({db.folder, kPrefix},
                                           {"acct:entry123", "acct:audio.equalizer.saved_preset"});
    // LevelDB gives each Put its own sequence number, counting from 1, so a complete read has to
    // report 1,000,000.
    if (!values || values->highestSequence != kEntries) std::abort();
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ReadValues_Ours)->Unit(benchmark::kMillisecond);

void BM_ReadValues_LevelDbOpenAndIterate(benchmark::State& state) {
  const Database& db = database();
  for (auto _ : state) {
    ::leveldb::DB* opened = nullptr;
    if (!::leveldb::DB::Open({}, db.folder.string(), &opened).ok()) std::abort();
    std::unique_ptr<::leveldb::Iterator> it(opened->NewIterator({}));
    std::size_t count = 0;
    // Visits each entry, and the count check below aborts the run if the walk came up short.
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++count;
    if (count != kEntries) std::abort();
    // LevelDB requires iterators to be gone before their database is deleted.
    it.reset();
    delete opened;
  }
}
BENCHMARK(BM_ReadValues_LevelDbOpenAndIterate)->Unit(benchmark::kMillisecond);

void BM_Snappy4K_Ours(benchmark::State& state) {
  const auto blocks = compressedBlocks();
  std::string output;
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps around the 64 blocks, and output is reused so that its buffer need not be
    // allocated anew each time.
    if (!snappyUncompress(blocks[i++ % blocks.size()], output)) std::abort();
    benchmark::DoNotOptimize(output.data());
  }
  // Throughput is counted in uncompressed bytes, here and for libsnappy.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}
BENCHMARK(BM_Snappy4K_Ours);

void BM_Snappy4K_Libsnappy(benchmark::State& state) {
  const auto blocks = compressedBlocks();
  std::string output;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& block = blocks[i++ % blocks.size()];
    if (!snappy::Uncompress(block.data(), block.size(), &output)) std::abort();
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}
BENCHMARK(BM_Snappy4K_Libsnappy);

void BM_Crc32c_Ours(benchmark::State& state) {
  const std::string bytes = sampleBlocks().front();
  for (auto _ : state) benchmark::DoNotOptimize(crc32c(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc32c_Ours);

void BM_Crc32c_SliceBy8Table(benchmark::State& state) {
  const std::string bytes = sampleBlocks().front();
  // Calls the table version directly, whatever crc32c would choose on this machine.
  for (auto _ : state) benchmark::DoNotOptimize(crc32cTable(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc32c_SliceBy8Table);

}  // namespace

BENCHMARK_MAIN();
