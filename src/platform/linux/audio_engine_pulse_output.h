#pragma once

#include "platform/audio_engine.h"
#include "platform/linux/pulse_audio_connection.h"
#include "platform/linux/pulse_audio_delivery.h"
#include "platform/linux/pulse_audio_device_ids.h"
#include "platform/linux/pulse_audio_host_clock.h"
#include "platform/linux/pulse_audio_observers.h"
#include "platform/linux/audio_engine_pulse_player.h"
#include "platform/linux/pulse_audio_questions.h"
#include "platform/linux/pulse_handles.h"

#include <pulse/stream.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// The output engine: one playback stream on the default output, kept open and fed (with
// silence when no player plays) while the engine runs. A warm stream keeps one continuous
// timeline, so the host time of every written frame, and with it the moment a signal has been
// played out, can be predicted; a stream opened per signal would start with a timeline that
// is off by a whole request for its first seconds.
class PulseAudioOutputEngine final : public PulseEngineBase<AudioOutputEngine> {
 public:
  static constexpr std::uint32_t kDefaultBufferFrames = 2048;
  // The server keeps this much queued; 1024 frames underflowed on a null sink, 2048 and up
  // were clean.
  static constexpr std::uint32_t kTargetFrames = 4096;
  static constexpr std::uint32_t kRequestFrames = 1024;
  static constexpr std::uint32_t kChannels = 2;

  PulseAudioOutputEngine(std::shared_ptr<PulseConnection> connection,
                         std::shared_ptr<PulseDeviceIds> ids, MainQueue& mainQueue);
  ~PulseAudioOutputEngine() override;
  PulseAudioOutputEngine(const PulseAudioOutputEngine&) = delete;
  PulseAudioOutputEngine& operator=(const PulseAudioOutputEngine&) = delete;

  [[nodiscard]] support::Expected<void> start() override;
  void stop() override;

  [[nodiscard]] AudioFormat outputFormat() override;
  [[nodiscard]] support::Expected<void> setCurrentDevice(AudioDeviceId device) override;
  void setMainMixerVolume(float volume) override { mainVolume_ = volume; }
  void installMainMixerTap(std::uint32_t bufferFrames, AudioTapHandler handler) override;
  void removeMainMixerTap() override;
  [[nodiscard]] std::shared_ptr<AudioPlayerNode> attachPlayer() override;
  void detachPlayer(const std::shared_ptr<AudioPlayerNode>& player) override;
  [[nodiscard]] AudioTime startPlayer(const std::shared_ptr<AudioPlayerNode>& player) override;

 private:
  struct Completion;
  void closeStream();
  void mix(float* samples, std::size_t frames);
  void predictCompletion(PulsePlayerNode::Finished finished);
  void onServerEvent(pa_subscription_event_type_t event, std::uint32_t index);

  static void writable(pa_stream* stream, std::size_t bytes, void* data);
  static void timingUpdated(pa_stream* stream, void* data);
  static void stateChanged(pa_stream* stream, void* data);
  static void suspended(pa_stream* stream, void* data);
  static void moved(pa_stream* stream, void* data);
  static void underflowed(pa_stream* stream, void* data);

  // The sink's name to play to; the default sink when empty.
  [[nodiscard]] std::string sinkName();

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseDeviceIds> ids_;
  std::optional<std::string> pinned_;
  std::uint64_t eventHandler_ = 0;
  std::uint32_t bufferFrames_ = kDefaultBufferFrames;
  std::atomic<float> mainVolume_{1.0f};

  std::mutex playersMutex_;
  std::vector<std::shared_ptr<PulsePlayerNode>> players_;

  // Guarded by the loop's lock.
  PulseStream stream_;
  double rate_ = 0;
  std::int64_t writtenFrames_ = 0;
  PulseHostClock clock_;
  std::vector<PulsePlayerNode::Finished> finished_;
  std::vector<std::unique_ptr<Completion>> completions_;
  PulseQuestions questions_;
  // Declared last: its thread stops before anything it might reach goes.
  PulseDelivery delivery_;
};

}  // namespace vesmiro::platform::linux_backend
