// The backup store against the tools a user would compare it with, side by side in one run:
// saving a 50 MB envelope against `gzip -6` on the same bytes, and listing 14 backups of 10 MB
// (which verifies every one) against the HMAC-SHA256 throughput of `openssl speed`. The ratios
// are printed after the table. Run: build-dir/bench/backup_store_bench
#include "backup/backup_store.h"
#include "backup/crc32.h"
#include "backup/envelope.h"
#include "backup/gzip_member.h"
#include "platform/testing/recording_system_log.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

using namespace vesmiro;
namespace fs = std::filesystem;

constexpr std::size_t kLargeEnvelope = 50'000'000;
constexpr std::size_t kListedEnvelope = 10'000'000;
constexpr int kListedBackups = 14;

// Page data as the web application keeps it: rooms with measurements, each a frequency axis
// shared by all and levels that differ from one measurement to the next.
std::string envelopeOfSize(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> level(-6.0, 4.0);
  std::string text = R"({"schema":"vesmiro-backup-v1","installation":"bench","storage":{"m":[)";
  char number[32];
  for (int measurement = 0; text.size() < size; ++measurement) {
    if (measurement > 0) text += ',';
    text += R"({"id":"messung-)" + std::to_string(measurement) +
            R"(","raum":"Wohnzimmer","position":)" + std::to_string(measurement % 9) +
            R"(,"frequenzen":[)";
    for (int i = 0; i < 240; ++i) {
      std::snprintf(number, sizeof number, "%s%.2f", i ? "," : "", 20.0 * std::pow(1.029, i));
      text += number;
    }
    text += R"(],"pegel":[)";
    for (int i = 0; i < 240; ++i) {
      std::snprintf(number, sizeof number, "%s%.3f", i ? "," : "", level(random));
      text += number;
    }
    text += "]}";
  }
  return text + "]}}";
}

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/vesmiro-bench-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Scratch() { fs::remove_all(path); }
  fs::path path;
};

backup::BackupLocations locationsIn(const fs::path& folder) {
  return {.applicationSupport = folder / "support", .documents = folder / "documents"};
}

const std::string& largeEnvelope() {
  static const std::string envelope = envelopeOfSize(kLargeEnvelope, 1);
  return envelope;
}

std::map<std::string, double> compressedRatio;

void SaveEnvelope50MB(benchmark::State& state) {
  Scratch scratch;
  platform::testing::RecordingSystemLog log;
  backup::BackupStore store(locationsIn(scratch.path), log);
  const std::string& envelope = largeEnvelope();
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    auto saved = store.save(envelope, store.now(), std::nullopt);
    if (!saved) state.SkipWithError("save failed");
    bytes = saved->bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * envelope.size()));
  state.counters["ratio"] = static_cast<double>(envelope.size()) / static_cast<double>(bytes);
  compressedRatio["save"] = state.counters["ratio"];
}

// The parts of a save, to show where its time goes.
void ReadEnvelope50MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(backup::readEnvelope(largeEnvelope()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeEnvelope().size()));
}

void GzipMember50MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(backup::gzipMember(largeEnvelope()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeEnvelope().size()));
}

void Crc32Of50MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(backup::crc32(largeEnvelope()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeEnvelope().size()));
}

// The processor time of finished child processes: `gzip` is timed the way the store's own
// benchmarks are (processor time, not wall time), so other work on a shared machine does not
// tilt the ratio.
double childrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Gzip6SameBytes(benchmark::State& state) {
  Scratch scratch;
  const auto input = scratch.path / "envelope.json";
  std::ofstream(input, std::ios::binary) << largeEnvelope();
  const std::string command = "gzip -6 -c '" + input.string() + "' > '" +
                              (scratch.path / "envelope.json.gz").string() + "'";
  for (auto _ : state) {
    double before = childrenCpuSeconds();
    if (std::system(command.c_str()) != 0) state.SkipWithError("gzip failed");
    state.SetIterationTime(childrenCpuSeconds() - before);
  }
  auto size = fs::file_size(scratch.path / "envelope.json.gz");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeEnvelope().size()));
  state.counters["ratio"] = static_cast<double>(largeEnvelope().size()) / static_cast<double>(size);
  compressedRatio["gzip"] = state.counters["ratio"];
}

void List14BackupsOf10MB(benchmark::State& state) {
  Scratch scratch;
  platform::testing::RecordingSystemLog log;
  backup::BackupStore store(locationsIn(scratch.path), log);
  // Noise-like content: 10 MB files, so the hashing and not the compression sets the size.
  std::uintmax_t total = 0;
  for (int day = 0; day < kListedBackups; ++day) {
    std::string envelope = R"({"schema":"vesmiro-backup-v1","storage":{"d":")";
    std::mt19937_64 random(static_cast<unsigned>(day));
    while (envelope.size() < kListedEnvelope) {
      static constexpr char kAlphabet[] =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      envelope += kAlphabet[random() % 64];
    }
    envelope += R"("}})";
    auto saved = store.save(envelope, store.now() - std::chrono::hours(24 * day), std::nullopt);
    if (!saved) state.SkipWithError("save failed");
    total += saved->bytes;
  }
  for (auto _ : state) {
    auto listed = store.list(std::nullopt);
    if (listed.size() != kListedBackups) state.SkipWithError("not every backup was listed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// `openssl speed` on this machine, as its own line of the table; it divides by user processor
// time, as the list benchmark above does.
void OpensslSpeedHmacSha256(benchmark::State& state) {
  double bytesPerSecond = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen("openssl speed -seconds 3 -bytes 16384 -hmac sha256 2>/dev/null", "r");
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      double thousands = 0;
      if (std::sscanf(line, "hmac(sha256) %lfk", &thousands) == 1)
        bytesPerSecond = thousands * 1000;
    }
    if (pipe != nullptr) ::pclose(pipe);
    state.SetIterationTime(1.0);
  }
  if (bytesPerSecond == 0) state.SkipWithError("openssl speed gave no figure");
  state.counters["bytes_per_second"] = bytesPerSecond;
}

BENCHMARK(SaveEnvelope50MB)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ReadEnvelope50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(GzipMember50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Of50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(Gzip6SameBytes)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(List14BackupsOf10MB)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(OpensslSpeedHmacSha256)->Iterations(1)->UseManualTime();

// Keeps each run's time and rates for the ratios printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      std::string name = run.benchmark_name();
      // Processor time for the store, the manual (child processor) time for gzip.
      seconds[name.substr(0, name.find('/'))] =
          (name.find("manual_time") != std::string::npos ? run.GetAdjustedRealTime()
                                                         : run.GetAdjustedCPUTime()) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [counter, value] : run.counters)
        counters[name.substr(0, name.find('/')) + "." + counter] = value;
    }
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  auto& c = reporter.counters;
  if (s.count("SaveEnvelope50MB") && s.count("Gzip6SameBytes")) {
    std::printf("\nsave / gzip -6 processor time: %.2f (goal <= 0.50)\n",
                s["SaveEnvelope50MB"] / s["Gzip6SameBytes"]);
    std::printf(
        "compression ratio: save %.3f, gzip -6 %.3f, difference %+.2f%% (goal within 2%%)\n",
        compressedRatio["save"], compressedRatio["gzip"],
        100.0 * (compressedRatio["save"] / compressedRatio["gzip"] - 1.0));
  }
  if (c.count("List14BackupsOf10MB.bytes_per_second") &&
      c.count("OpensslSpeedHmacSha256.bytes_per_second")) {
    std::printf(
        "list verification / openssl speed hmac(sha256): %.1f / %.1f MB/s = %.2f (goal >= 0.90)\n",
        c["List14BackupsOf10MB.bytes_per_second"] / 1e6,
        c["OpensslSpeedHmacSha256.bytes_per_second"] / 1e6,
        c["List14BackupsOf10MB.bytes_per_second"] / c["OpensslSpeedHmacSha256.bytes_per_second"]);
  }
  benchmark::Shutdown();
}
