#pragma once

#include "audio/capture_events.h"
#include "audio/clock_tracking.h"
#include "audio/device_access.h"
#include "audio/event_outbox.h"
#include "audio/playback_error.h"
#include "audio/signal_buffer.h"
#include "bridge/page_services.h"
#include "platform/audio_engine.h"
#include "platform/main_queue.h"
#include "platform/room_correction.h"
#include "platform/sound_file.h"
#include "platform/system_log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesmiro::audio {

// Input and output taps see buffers of this many frames.
inline constexpr std::uint32_t kTapFrames = 2048;
// A recording ends at this length; the page is told once and the samples stay for the stop.
inline constexpr double kMaximumRecordingSeconds = 600.0;
// Room reserved at start, so the first minutes never move the samples under the audio thread.
inline constexpr double kReservedSeconds = 100.0;
// Event texts prepared at start for the audio thread; the main thread normally takes them long
// before a tenth of them is used.
inline constexpr std::size_t kEventSlots = 64;
// Signals remembered per recording for locating them at its end; a page plays a few.
inline constexpr std::size_t kMaximumLocatedSignals = 64;
// A player's first tone fades in over this long.
inline constexpr double kToneFadeInSeconds = 0.03;
// A fade-out lowers the volume in this many equal steps.
inline constexpr int kFadeSteps = 10;

// Designed defaults of the waits that tests shorten.
struct CaptureTimings {
  std::chrono::milliseconds noDataCheck{1000};
  std::chrono::milliseconds fadeStep{10};
};

struct CaptureDependencies {
  platform::AudioEngineFactory& engines;
  DeviceAccess& devices;
  platform::SoundFiles& soundFiles;
  CaptureEvents& events;
  platform::MainQueue& mainQueue;
  // The background queue the rate alignment runs on before a recording.
  std::function<void(std::function<void()>)> runInBackground;
  platform::SystemLog& log;
  // The folder "file" signals are looked up below.
  std::filesystem::path webRoot;
  // Wall-clock seconds since 1970, for the level events' pace.
  std::function<double()> wallClock;
  CaptureTimings timings = {};
  // The room correction a measurement passes by; none where the sound server has none.
  platform::RoomCorrection* roomCorrection = nullptr;
};

// The one capture engine: records the measurement microphone for the page, plays its test
// signals, tracks both clocks and reacts when the sound system changes under a recording.
// Everything but the taps runs on the main thread; the taps share `lock_` with it.
class NativeCapture final : public bridge::CaptureService,
                            public std::enable_shared_from_this<NativeCapture> {
 public:
  [[nodiscard]] static std::shared_ptr<NativeCapture> create(CaptureDependencies dependencies);

  [[nodiscard]] bool holdsInputEngine() const override { return engine_ != nullptr; }
  void chooseOutput(const std::string& output, bool throughCorrection) override;
  void start(const std::string& device, bool stream, bool warm,
             bridge::WeakWebView webView) override;
  void play(const nlohmann::json& playback,
            std::function<void(const nlohmann::json& event)> reply) override;
  void fade(bridge::WeakWebView webView) override;
  void stop(bool discard, bridge::WeakWebView webView) override;

  // The input tap's work for one buffer; the engine calls it on its own thread.
  void handleInputBuffer(const platform::AudioBufferView& buffer, const platform::AudioTime& time);
  // The output main mixer tap's work: one output clock point.
  void handleOutputBuffer(const platform::AudioBufferView& buffer, const platform::AudioTime& time);

 private:
  explicit NativeCapture(CaptureDependencies dependencies);

  void buildEngine(const std::string& device, bool stream, bool warm, bridge::WeakWebView webView,
                   nlohmann::json rateMatch);
  [[nodiscard]] nlohmann::json startedEvent(double sampleRate, const std::string& label,
                                            std::size_t channels,
                                            std::optional<bool> deviceMatched) const;
  // Any thread: queues an event for the recording's page; on the main thread it goes at once.
  void report(const nlohmann::json& event);
  void reportLocked(const nlohmann::json& event);
  // Main thread: hands every queued event to the page, in order.
  void sendQueuedEvents();
  // Audio thread, under `lock_`: the chunk and level events, written without allocating.
  void queueChunkLocked(std::span<const float> samples, std::size_t start);
  void queueLevelLocked(double peakDbfs, double rmsDbfs, double seconds,
                        std::span<const float> preview);

  // Playback.
  [[nodiscard]] CaptureExpected<std::shared_ptr<platform::AudioOutputEngine>> prepareOutput();
  [[nodiscard]] CaptureExpected<SignalBuffer> buildSignal(const nlohmann::json& request,
                                                          double outputRate);
  [[nodiscard]] CaptureExpected<SignalBuffer> buildFileSignal(const nlohmann::json& request);
  [[nodiscard]] double playbackOffset(const platform::AudioTime& heard);
  void scheduleSignal(const std::shared_ptr<platform::AudioPlayerNode>& player,
                      const SignalBuffer& signal, bool fadeIn);
  void rememberPlayed(const SignalBuffer& signal, double clockOffset);
  // Where each signal played into this recording lies in it, as the "signals" of "done".
  [[nodiscard]] nlohmann::json locatePlayed(const std::vector<float>& recorded,
                                            double sampleRate) const;
  void fadeTick(std::uint64_t timer, int step, bridge::WeakWebView webView);
  void cancelFade() { ++fadeTimer_; }

  // Configuration changes.
  void observe(const std::shared_ptr<platform::AudioEngine>& engine, bool input);
  void removeObservers();
  void inputConfigurationChanged(const std::shared_ptr<platform::AudioInputEngine>& engine);
  void outputConfigurationChanged(const std::shared_ptr<platform::AudioEngine>& engine);
  void interrupt(const std::string& message);
  [[nodiscard]] double recordedSeconds();

  CaptureDependencies deps_;

  // Main thread only.
  std::shared_ptr<platform::AudioInputEngine> engine_;
  std::shared_ptr<platform::AudioPlayerNode> player_;
  std::shared_ptr<platform::AudioOutputEngine> outEngine_;
  // The output the signals play to, as chosen for the recording, and what became of it.
  void chooseOutputDevice(platform::AudioOutputEngine& engine);
  std::string chosenOutput_;
  bool throughCorrection_ = false;
  std::string outputInUse_;
  bool bypassedCorrection_ = false;
  nlohmann::json rateMatch_ = nlohmann::json::object();
  std::vector<std::pair<std::weak_ptr<platform::AudioEngine>, platform::AudioObserverId>>
      observers_;
  bridge::WeakWebView owner_;
  std::uint64_t startToken_ = 0;
  std::uint32_t inputChannels_ = 0;
  platform::AudioDeviceId inputDeviceID_ = platform::kNoAudioDevice;
  // The running fade's number; a fade whose number is no longer current has been cancelled.
  std::uint64_t fadeTimer_ = 0;
  // The signals played into the running recording that end by themselves: where the clocks
  // placed each, and its first channel as it was played.
  struct PlayedSignal {
    double clockOffset = 0;
    double sampleRate = 0;
    std::vector<float> samples;
  };
  std::vector<PlayedSignal> played_;

  // Shared with the audio threads.
  std::mutex lock_;
  std::vector<std::vector<float>> channels_;
  double sampleRate_ = 0;
  std::vector<ClockPoint> inClock_;
  std::vector<ClockPoint> outClock_;
  std::int64_t inFrames_ = 0;
  // Jumps of the input's clock estimate without lost frames, in frames, for the clock points.
  std::int64_t clockFrameShift_ = 0;
  std::int64_t outFrames_ = 0;
  double outRate_ = 0;
  double lastLevelAt_ = 0;
  std::size_t streamStart_ = 0;
  bool streaming_ = false;
  std::optional<double> nextHostSeconds_;
  std::uint64_t buffersSinceRestart_ = 0;
  std::size_t liveIndex_ = 0;
  bool limited_ = false;
  // While true, events go to `reportTarget_` through `outbox_`.
  bool reporting_ = false;
  bridge::WeakWebView reportTarget_;
  EventOutbox outbox_;
  // Reused by every chunk, so steady streaming does not allocate for it.
  std::string chunkScratch_;

  // Made once at creation; signalled by the audio thread after it queued an event.
  std::unique_ptr<platform::MainQueueWakeup> wakeup_;
  // Main thread only: the texts being sent, kept for their capacity.
  std::vector<std::string> sending_;
};

}  // namespace vesmiro::audio
