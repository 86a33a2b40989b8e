#pragma once

#include "platform/audio_engine.h"
#include "platform/linux/pulse_audio_connection.h"
#include "platform/linux/pulse_audio_delivery.h"
#include "platform/linux/pulse_audio_device_ids.h"
#include "platform/linux/pulse_audio_host_clock.h"
#include "platform/linux/pulse_audio_observers.h"
#include "platform/linux/pulse_audio_questions.h"
#include "platform/linux/pulse_handles.h"

#include <pulse/stream.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// The input engine: one record stream, always pinned to the source it was opened on, so that
// a new default input (a headset plugged in) never takes the measurement away from the
// microphone. A pinned stream whose source vanishes is killed by the server; the engine then
// stops and tells its observers.
class PulseAudioInputEngine final : public PulseEngineBase<AudioInputEngine> {
 public:
  // The tap's buffer size until `installTap` names one.
  static constexpr std::uint32_t kDefaultBufferFrames = 2048;

  PulseAudioInputEngine(std::shared_ptr<PulseConnection> connection,
                        std::shared_ptr<PulseDeviceIds> ids, MainQueue& mainQueue);
  ~PulseAudioInputEngine() override;
  PulseAudioInputEngine(const PulseAudioInputEngine&) = delete;
  PulseAudioInputEngine& operator=(const PulseAudioInputEngine&) = delete;

  [[nodiscard]] support::Expected<void> start() override;
  void stop() override;

  [[nodiscard]] AudioFormat inputFormat() override;
  [[nodiscard]] AudioDeviceId currentDevice() override;
  [[nodiscard]] support::Expected<void> setCurrentDevice(AudioDeviceId device) override;
  void installTap(std::uint32_t bufferFrames, AudioTapHandler handler) override;
  void removeTap() override;

 private:
  // The source the engine records from (or would, when started now).
  [[nodiscard]] std::string currentSourceName();
  void closeStream();
  void onServerEvent(pa_subscription_event_type_t event, std::uint32_t index);

  static void readable(pa_stream* stream, std::size_t bytes, void* data);
  static void timingUpdated(pa_stream* stream, void* data);
  static void stateChanged(pa_stream* stream, void* data);
  static void suspended(pa_stream* stream, void* data);

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseDeviceIds> ids_;
  std::uint64_t eventHandler_ = 0;
  std::optional<std::string> pinned_;
  std::uint32_t bufferFrames_ = kDefaultBufferFrames;
  // Guarded by the loop's lock.
  PulseStream stream_;
  std::string streamSource_;
  std::string defaultSource_;
  PulseQuestions questions_;
  double rate_ = 0;
  std::size_t frameBytes_ = 0;
  PulseHostClock clock_;
  // Loop thread: set until the first buffer after a start or a suspend, which follows nothing.
  bool framesBroken_ = true;
  // Declared last: its thread stops before anything it might reach goes.
  PulseDelivery delivery_;
};

}  // namespace vesmiro::platform::linux_backend
