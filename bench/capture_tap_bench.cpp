// The capture engine's audio-thread cost and the way of a finished recording to the page.
//
// CaptureTap: one 2048-frame stereo buffer through the input tap with streaming and levels on,
// as a share of the buffer's own duration (42.7 ms at 48 kHz), with the heap allocations a
// buffer costs counted by a replaced global allocator: none in steady state, events included.
// The main thread's sending of the queued events runs between buffers, outside the count and
// the timing, as it runs on another thread in the program.
//
// CaptureStopToDone: "captureStop" of a 60-second stereo recording at 48 kHz until every script
// of its "done" event waits on the main queue, side by side with RecordingScripts, the bridge's
// encoding and script building alone on the same samples.

#include "audio/capture_events.h"
#include "audio/device_access.h"
#include "audio/native_capture.h"
#include "bridge/bridge_capture_events.h"
#include "bridge/event_delivery.h"
#include "bridge/recording_transfer.h"
#include "platform/linux/sound_file_sndfile.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/simulated_audio_devices.h"
#include "platform/testing/simulated_audio_engine.h"
#include "support/worker_pool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// These replacements are the allocation functions, so free() is the matching release here; GCC
// judges the call only by the operator's name and would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace vesmiro;

constexpr std::uint32_t kFrames = 2048;
constexpr double kRate = 48000;
constexpr double kBufferSeconds = kFrames / kRate;
// Restarted well before the reserved 100 seconds run out, so the loop sees the steady state.
constexpr int kBuffersPerRecording = 2000;
constexpr int kWarmUpBuffers = 10;
// The main thread sends what the audio thread queued about every 170 ms.
constexpr int kBuffersPerSend = 4;

// Counts events without keeping them, so the sink itself costs nothing.
struct CountingEvents final : audio::CaptureEvents {
  std::size_t sent = 0;
  void send(const audio::CaptureEvent&, Target) override { ++sent; }
  void sendSerialized(std::string_view, Target) override { ++sent; }
  void sendRecording(audio::CaptureDone, std::vector<std::vector<float>>, Target) override {
    ++sent;
  }
  void sendMicrophoneState(const audio::MicrophoneState&, Target) override { ++sent; }
};

struct Rig {
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::SimulatedAudioDevices devices{mainQueue};
  platform::testing::SimulatedAudioEngines engines{devices, mainQueue};
  platform::testing::RecordingSystemLog log;
  platform::linux_backend::SndfileSoundFiles soundFiles;
  audio::DeviceAccess access{devices, [](std::chrono::milliseconds) {}};
  double wall = 1.8e9;
  std::shared_ptr<platform::testing::RecordingWebView> view =
      std::make_shared<platform::testing::RecordingWebView>();

  Rig() {
    devices.add({.name = "Lautsprecher", .outputChannels = 2, .rate = kRate});
    devices.add({.name = "Messmikrofon", .inputChannels = 2, .rate = kRate});
  }
  std::shared_ptr<audio::NativeCapture> capture(audio::CaptureEvents& events) {
    return audio::NativeCapture::create(
        audio::CaptureDependencies{.engines = engines,
                                   .devices = access,
                                   .soundFiles = soundFiles,
                                   .events = events,
                                   .mainQueue = mainQueue,
                                   .runInBackground = [](std::function<void()> work) { work(); },
                                   .log = log,
                                   .webRoot = "/nonexistent",
                                   .wallClock = [this] { return wall; }});
  }
};

void CaptureTap(benchmark::State& state) {
  Rig rig;
  CountingEvents events;
  auto capture = rig.capture(events);
  std::vector<std::vector<float>> samples(2, std::vector<float>(kFrames));
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    samples[0][i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    samples[1][i] = 0.2f * std::sin(0.07f * static_cast<float>(i));
  }
  const float* pointers[2] = {samples[0].data(), samples[1].data()};
  platform::AudioBufferView buffer{.channels = pointers, .frameLength = kFrames};

  int inRecording = kBuffersPerRecording;
  std::uint64_t hostTime = 0;
  std::size_t steadyBuffers = 0;
  std::size_t totalAllocations = 0;
  for (auto _ : state) {
    if (inRecording == kBuffersPerRecording) {
      state.PauseTiming();
      capture->start("", /*stream=*/true, false, rig.view);
      rig.mainQueue.runUntilIdle();
      inRecording = 0;
      state.ResumeTiming();
    }
    std::size_t before = allocations.load(std::memory_order_relaxed);
    capture->handleInputBuffer(buffer, {.hostTime = hostTime, .valid = true});
    std::size_t spent = allocations.load(std::memory_order_relaxed) - before;
    // The first buffers of a recording grow the event texts to their size once.
    if (inRecording >= kWarmUpBuffers) {
      totalAllocations += spent;
      ++steadyBuffers;
    }
    hostTime += static_cast<std::uint64_t>(kBufferSeconds * 1e9);
    rig.wall += kBufferSeconds;
    ++inRecording;
    if (inRecording % kBuffersPerSend == 0) {
      state.PauseTiming();
      rig.mainQueue.runUntilIdle();
      state.ResumeTiming();
    }
  }
  capture->stop(true, {});
  state.counters["allocs_per_buffer"] =
      steadyBuffers ? static_cast<double>(totalAllocations) / static_cast<double>(steadyBuffers)
                    : 0;
  state.counters["events"] = static_cast<double>(events.sent);
  // CPU time per buffer over the buffer's duration: the goal is below 0.01.
  state.counters["buffer_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBufferSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CaptureTap);

std::vector<std::vector<float>> minute() {
  std::vector<std::vector<float>> channels(2, std::vector<float>(60 * 48'000));
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < channels[c].size(); ++i)
      channels[c][i] = std::sin(static_cast<float>(i) * 0.01f * static_cast<float>(c + 1));
  return channels;
}

void CaptureStopToDone(benchmark::State& state) {
  Rig rig;
  support::WorkerPool pool;
  bridge::PageState pageState;
  bridge::EventDelivery delivery(rig.mainQueue, pageState, pool);
  bridge::BridgeCaptureEvents events(delivery);
  auto capture = rig.capture(events);
  auto recorded = minute();
  const float* pointers[2];
  for (auto _ : state) {
    state.PauseTiming();
    capture->start("", false, false, rig.view);
    rig.mainQueue.runUntilIdle();
    std::uint64_t hostTime = 0;
    for (std::size_t at = 0; at + kFrames <= recorded[0].size(); at += kFrames) {
      pointers[0] = recorded[0].data() + at;
      pointers[1] = recorded[1].data() + at;
      capture->handleInputBuffer({.channels = pointers, .frameLength = kFrames},
                                 {.hostTime = hostTime, .valid = true});
      hostTime += static_cast<std::uint64_t>(kBufferSeconds * 1e9);
    }
    rig.view->scripts.clear();
    rig.mainQueue.runUntilIdle();
    state.ResumeTiming();
    capture->stop(false, rig.view);
    // Done once the final script of the chunked transfer has run in the web view.
    rig.mainQueue.runUntil([&rig] {
      return !rig.view->scripts.empty() && rig.view->scripts.back().starts_with("(()=>");
    });
  }
}
BENCHMARK(CaptureStopToDone)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordingScripts(benchmark::State& state) {
  auto recorded = minute();
  for (auto _ : state) {
    auto scripts = bridge::recordingScripts({{"event", "capture"}, {"state", "done"}},
                                            bridge::splitChannels(recorded));
    benchmark::DoNotOptimize(scripts->data());
  }
}
BENCHMARK(RecordingScripts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
