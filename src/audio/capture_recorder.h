#pragma once

#include "audio/capture_event.h"
#include "audio/capture_events.h"
#include "audio/clock_tracking.h"
#include "audio/event_outbox.h"
#include "platform/audio_engine.h"
#include "platform/main_queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmiro::audio {

// A recording ends at this length; the page is told once and the samples stay for the stop.
inline constexpr double kMaximumRecordingSeconds = 600.0;
// Room reserved at start, so the first minutes never move the samples under the audio thread.
inline constexpr double kReservedSeconds = 100.0;
// Event texts prepared at start for the audio thread; the main thread normally takes them long
// before a tenth of them is used.
inline constexpr std::size_t kEventSlots = 64;

struct RecorderDependencies {
  CaptureEvents& events;
  platform::MainQueue& mainQueue;
  // The engines' host time in seconds, for gaps and the clock estimates.
  std::function<double(std::uint64_t)> hostTimeToSeconds;
  // Wall-clock seconds since 1970, for the level events' pace.
  std::function<double()> wallClock;
};

// What a finished recording hands over.
struct RecordedTake {
  double sampleRate = 0;
  std::vector<std::vector<float>> channels;
  // The input clock against the output clock, when both ran long enough to say.
  std::optional<double> clockPpm;
};

// The recording itself: the samples of each recorded channel, both sides' clocks and frame
// counts, the live stream and levels, and the queue of event texts the audio threads write for
// the page.
//
// Invariants: everything below `lock_` is touched by the input and output audio threads (in
// `handleInput`, `handleOutput`) and by the main thread, always under `lock_`; each handler
// holds it for its whole body, so a stop never sees half a buffer, and in steady state the
// handlers allocate nothing. The recorded channels are all of one length. Events reach the
// page in the order they were queued, whichever thread queued them, and only between
// `startReporting` and `stopReporting`. `sending_` is the main thread's alone.
class CaptureRecorder {
 public:
  explicit CaptureRecorder(RecorderDependencies dependencies);

  // Main thread, once: the wake-up that brings the queued events to the main thread (its handler
  // calls `sendQueued`), and what runs on the audio thread when the limit is reached (it may
  // only hand work to the main queue).
  void connect(std::unique_ptr<platform::MainQueueWakeup> wakeup, std::function<void()> onLimit);

  // Main thread: a new recording of `channels` channels; its room is reserved here.
  void begin(double sampleRate, std::size_t channels, bool stream);
  void startReporting(CaptureEvents::Target target);
  // Main thread: no more events or chunks; what the audio thread queued reaches the page first.
  void stopReporting();
  // Main thread: the samples and the clocks' verdict; the recorder is empty afterwards.
  [[nodiscard]] RecordedTake finish();

  // Any thread: queues an event for the recording's page; on the main thread it goes at once.
  void report(const CaptureEvent& event);
  // Main thread: hands every queued event to the page, in order.
  void sendQueued();

  // The input tap's work for one buffer, on the engine's thread.
  void handleInput(const platform::AudioBufferView& buffer, const platform::AudioTime& time);
  // The output main mixer tap's work: one output clock point.
  void handleOutput(const platform::AudioBufferView& buffer, const platform::AudioTime& time);

  void setOutputRate(double rate);
  [[nodiscard]] double sampleRate();
  [[nodiscard]] double recordedSeconds();
  // Where in the recording a sound lies that the output plays at host time `heard`.
  [[nodiscard]] double offsetOfOutput(const platform::AudioTime& heard);
  // For telling whether the input delivers after a restart.
  void markRestart();
  [[nodiscard]] bool receivedSinceRestart();

 private:
  void queueLocked(const CaptureEvent& event);
  void queueChunkLocked(std::span<const float> samples, std::size_t start);
  void queueLevelLocked(double peakDbfs, double rmsDbfs, double seconds,
                        std::span<const float> preview);
  [[nodiscard]] double recordedSecondsLocked() const;

  RecorderDependencies deps_;
  std::function<void()> onLimit_;
  // Made once at creation; signalled by the audio thread after it queued an event.
  std::unique_ptr<platform::MainQueueWakeup> wakeup_;
  // Main thread only: the texts being sent, kept for their capacity.
  std::vector<std::string> sending_;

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
  bool limitReached_ = false;
  // While true, events go to `reportTarget_` through `outbox_`.
  bool reporting_ = false;
  CaptureEvents::Target reportTarget_;
  EventOutbox outbox_;
  // Reused by every chunk, so steady streaming does not allocate for it.
  std::string chunkScratch_;
};

}  // namespace vesmiro::audio
