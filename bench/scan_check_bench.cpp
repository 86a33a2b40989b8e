// The streaming check of an uploaded scan, fed in the 64 KiB pieces a receive brings, on a
// 16 MiB scan of points and on a document of small objects with strings, where the number
// blocks do not apply. Beside it: copying the same pieces (what receiving them costs at least)
// and nlohmann's strict parser accepting the whole text.

#include "server/handoff_scan_check.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSize = 16 << 20;
constexpr std::size_t kPiece = 64 << 10;

std::string document(const std::string& head, const std::string& element) {
  std::string text = head;
  while (text.size() + element.size() + 16 < kSize) text += element;
  text += "[0,0,0]]}";
  return text;
}

const std::string& points() {
  static const std::string text =
      document(R"({"schema":"vesmiro-scan-v1","points":[)", "[1.234567,-2.345678,3.456789],");
  return text;
}

const std::string& objects() {
  static const std::string text =
      document(R"({"schema":"vesmiro-scan-v1","points":[)",
               R"({"name":"Wand links","at":[0.5,1.25,-3e2],"fest":true},)");
  return text;
}

void check(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    vesmiro::server::ScanCheck scan;
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      scan.arrived(std::string_view(text).substr(at, kPiece));
    auto problem = scan.problem();
    if (problem) state.SkipWithError("the scan was refused");
    benchmark::DoNotOptimize(problem);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ScanCheckPoints(benchmark::State& state) { check(state, points()); }
void ScanCheckObjects(benchmark::State& state) { check(state, objects()); }

void CopyPieces(benchmark::State& state) {
  const std::string& text = points();
  std::vector<char> into(text.size());
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      std::memcpy(into.data() + at, text.data() + at, std::min(kPiece, text.size() - at));
    benchmark::DoNotOptimize(into.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannAcceptPoints(benchmark::State& state) {
  const std::string& text = points();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::accept(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ScanCheckPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanCheckObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannAcceptPoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
