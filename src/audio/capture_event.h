#pragma once

#include "platform/audio_devices.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// What the capture engine tells the page, as plain values. The bridge writes each as the
// "capture" (or "micPermission") event the page knows; nothing here knows that form.
namespace vesmiro::audio {

// The input's nominal rate before the rate alignment and after it.
struct RateChange {
  double before = 0;
  double now = 0;
};

// "started": the recording runs.
struct CaptureStarted {
  double sampleRate = 0;
  // The input's name as the page shows it.
  std::string device;
  std::size_t channels = 0;
  // Only when the page named a device: whether that device is the one recording.
  std::optional<bool> deviceMatched;
  // Only when the rate alignment could read both rates.
  std::optional<RateChange> rate;
  // The input cannot take the output's rate.
  bool rateUnsupported = false;
  // The default output and its transport; each left out when empty.
  std::string output;
  std::string outputType;
  // The default output's nominal rate; left out unless above 0.
  double outputRate = 0;
};

// "error": a recording or a signal could not start.
struct CaptureFailed {
  std::string message;
  // The microphone may not be used; the page offers the settings.
  bool permissionDenied = false;
};

// "warmFail": the output prepared at start would not open; the recording runs on.
struct CaptureWarmFailed {
  std::string message;
};

// "playing": a signal started.
struct CapturePlaying {
  // Where in the recording the signal's first frame will be heard.
  double offsetSeconds = 0;
  double seconds = 0;
  bool loop = false;
  // The output it plays to, by the name people see.
  std::string output;
  bool bypassedCorrection = false;
};

// "limit": the recording reached its maximum length; the input has ended.
struct CaptureLimitReached {
  int seconds = 0;
};

// "ended": a signal that does not repeat has played to its end.
struct CaptureSignalEnded {};

// "faded": the signal has faded out, or there was none.
struct CaptureFaded {};

// "interrupted": the sound system changed so that the recording can no longer be trusted.
struct CaptureInterrupted {
  std::string message;
};

// "restarted": the input came back after a change of the sound system.
struct CaptureRestarted {
  double seconds = 0;
};

// "done" of a stop that had no recording: no rate, no samples.
struct CaptureNothingRecorded {};

// Where a played signal lies in the recording.
struct LocatedSignal {
  // Where the clocks placed it.
  double clockOffsetSeconds = 0;
  double offsetSeconds = 0;
  // A looped signal (a level check's tone or noise); the page pairs only the others with the
  // sweeps it played.
  bool loop = false;
  // Set when the signal was found in the recording itself, which then placed it.
  std::optional<double> correlation;
};

// "done" of a recording; the bridge adds its samples.
struct CaptureDone {
  double sampleRate = 0;
  std::optional<double> clockPpm;
  // Only when samples are delivered.
  std::optional<std::vector<LocatedSignal>> signals;
};

using CaptureEvent = std::variant<CaptureStarted, CaptureFailed, CaptureWarmFailed, CapturePlaying,
                                  CaptureLimitReached, CaptureSignalEnded, CaptureFaded,
                                  CaptureInterrupted, CaptureRestarted, CaptureNothingRecorded>;

// "level", written on the audio thread: the last buffer's level and the recording's newest
// samples of channel 0 since the last level, for the page's live view.
struct CaptureLevel {
  double peakDbfs = 0;
  double rmsDbfs = 0;
  double seconds = 0;
  // Left out of the event when empty.
  std::span<const float> live;
  double liveRate = 0;
};

// "chunk", written on the audio thread: a fixed block of channel 0 while streaming.
struct CaptureChunk {
  std::span<const float> samples;
  // The block's first sample in the recording.
  std::size_t start = 0;
};

// The answer to the page's "micPermission" question.
struct MicrophoneState {
  std::string id;
  platform::MicrophoneAccess access = platform::MicrophoneAccess::undetermined;
};

}  // namespace vesmiro::audio
