#pragma once

#include "audio/capture_event.h"
#include "audio/capture_events.h"
#include "audio/capture_recorder.h"
#include "audio/configuration_watcher.h"
#include "audio/device_access.h"
#include "audio/device_reports.h"
#include "audio/playback_request.h"
#include "audio/signal_player.h"
#include "bridge/page_services.h"
#include "platform/audio_engine.h"
#include "platform/main_queue.h"
#include "platform/room_correction.h"
#include "platform/sound_file.h"
#include "platform/system_log.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesmiro::audio {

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
// signals, tracks both clocks and reacts when the sound system changes under a recording. It
// owns the input engine and the start of a recording and composes the three parts that do the
// rest: the recorder (the audio threads' state, under its own lock), the signal player and the
// configuration watcher (both main thread only).
//
// Invariants: called on the main thread only. A recording exists while `engine_` is set, and
// then the recorder reports to its page and the watcher observes its engines; `stop` ends all
// three together. A start whose rate alignment is still running when another start or a stop
// comes is abandoned (`startToken_`).
class NativeCapture final : public bridge::CaptureService,
                            public std::enable_shared_from_this<NativeCapture> {
 public:
  [[nodiscard]] static std::shared_ptr<NativeCapture> create(CaptureDependencies dependencies);

  [[nodiscard]] bool holdsInputEngine() const override { return engine_ != nullptr; }
  void chooseOutput(const std::string& output, bool throughCorrection) override;
  void start(const std::string& device, bool stream, bool warm,
             bridge::WeakWebView webView) override;
  void play(const PlaybackRequest& playback,
            std::function<void(const CaptureEvent& event)> reply) override;
  void fade(bridge::WeakWebView webView) override;
  void stop(bool discard, bridge::WeakWebView webView) override;

  // The input tap's work for one buffer; the engine calls it on its own thread.
  void handleInputBuffer(const platform::AudioBufferView& buffer, const platform::AudioTime& time) {
    recorder_->handleInput(buffer, time);
  }

 private:
  explicit NativeCapture(CaptureDependencies dependencies);

  void buildEngine(const std::string& device, bool stream, bool warm, bridge::WeakWebView webView,
                   const RateMatchReport& rateMatch);
  [[nodiscard]] CaptureStarted startedEvent(double sampleRate, const std::string& label,
                                            std::size_t channels, std::optional<bool> deviceMatched,
                                            const RateMatchReport& rateMatch) const;
  // Audio thread, once a recording reached its limit: the input ends on the main thread.
  void endInputAtLimit();

  CaptureDependencies deps_;
  std::shared_ptr<CaptureRecorder> recorder_;
  std::shared_ptr<SignalPlayer> player_;
  std::shared_ptr<ConfigurationWatcher> watcher_;
  std::shared_ptr<platform::AudioInputEngine> engine_;
  std::uint64_t startToken_ = 0;
};

}  // namespace vesmiro::audio
