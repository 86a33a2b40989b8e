// Encoding a 60-second stereo recording at 48 kHz (about 23 MB of 32-bit samples) into the
// Base64 runs the page receives, side by side with OpenSSL's EVP_EncodeBlock on the same runs.
// Both write into buffers made once, so the loop measures encoding, not allocation.

#include "bridge/recording_transfer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kSamples = 60 * 48'000;

std::vector<std::vector<float>> recording() {
  std::vector<std::vector<float>> channels(2, std::vector<float>(kSamples));
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < kSamples; ++i)
      channels[c][i] = std::sin(static_cast<float>(i) * 0.01f * static_cast<float>(c + 1));
  return channels;
}

void SplitChannels(benchmark::State& state) {
  auto channels = recording();
  std::vector<vesmiro::bridge::EncodedChannel> encoded(channels.size());
  for (auto _ : state) {
    for (std::size_t c = 0; c < channels.size(); ++c)
      vesmiro::bridge::encodeChannel(channels[c], encoded[c]);
    benchmark::DoNotOptimize(encoded[1].text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kSamples * 4));
}

void EvpEncodeBlock(benchmark::State& state) {
  auto channels = recording();
  std::vector<std::vector<unsigned char>> encoded(
      channels.size(), std::vector<unsigned char>((kSamples * 4 + 2) / 3 * 4 + 8));
  for (auto _ : state) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(channels[c].data());
      const std::size_t total = channels[c].size() * 4;
      unsigned char* out = encoded[c].data();
      for (std::size_t offset = 0; offset < total; offset += vesmiro::bridge::kRunBytes) {
        std::size_t run = std::min(vesmiro::bridge::kRunBytes, total - offset);
        out += EVP_EncodeBlock(out, bytes + offset, static_cast<int>(run));
      }
    }
    benchmark::DoNotOptimize(encoded[1].data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kSamples * 4));
}

BENCHMARK(SplitChannels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(EvpEncodeBlock)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
