#pragma once

#include "audio/capture_event.h"
#include "audio/capture_recorder.h"
#include "audio/device_access.h"
#include "audio/failure_text.h"
#include "audio/playback_request.h"
#include "audio/signal_buffer.h"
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
#include <string>
#include <vector>

namespace vesmiro::audio {

// Input and output taps see buffers of this many frames.
inline constexpr std::uint32_t kTapFrames = 2048;
// Signals remembered per recording for locating them at its end; a page plays a few.
inline constexpr std::size_t kMaximumLocatedSignals = 64;
// A player's first tone fades in over this long.
inline constexpr double kToneFadeInSeconds = 0.03;
// A fade-out lowers the volume in this many equal steps.
inline constexpr int kFadeSteps = 10;
// How much of a looped signal's beginning is looked for in the recording. Its fade-in and a
// little of what follows tell it apart from its own repeats and from an earlier tone; more of a
// repeating signal adds nothing but room for a dropout to move the place.
inline constexpr double kLoopReferenceSeconds = 0.05;

struct PlayerDependencies {
  platform::AudioEngineFactory& engines;
  DeviceAccess& devices;
  platform::SoundFiles& soundFiles;
  CaptureEvents& events;
  platform::MainQueue& mainQueue;
  platform::SystemLog& log;
  // The folder "file" signals are looked up below.
  std::filesystem::path webRoot;
  std::chrono::milliseconds fadeStep;
  // The room correction a measurement passes by; none where the sound server has none.
  platform::RoomCorrection* roomCorrection = nullptr;
  // The recording the signals play into: it keeps the output's clock and places each signal.
  std::shared_ptr<CaptureRecorder> recorder;
  // Called once for each output engine the player opens, before it starts.
  std::function<void(const std::shared_ptr<platform::AudioOutputEngine>&)> outputOpened;
};

// The test signals of a recording: the output engine whose main mixer feeds the output clock,
// the one player on it, the fades, and the signals played into the recording for locating them
// at its end.
//
// Invariants: main thread only, so it has no lock of its own; the player's completions come on
// an audio thread and are handed to the main queue before they touch it. At most one player is
// attached, and it is the one `player_` holds. A fade runs while `fadeTimer_` keeps its number;
// anything that starts or ends a signal moves the number on and so cancels it.
class SignalPlayer : public std::enable_shared_from_this<SignalPlayer> {
 public:
  explicit SignalPlayer(PlayerDependencies dependencies);

  // Which output the next recording's signals play to; see `CaptureService::chooseOutput`.
  void chooseOutput(const std::string& output, bool throughCorrection);
  // Opens (or restarts) the output engine.
  [[nodiscard]] support::Expected<std::shared_ptr<platform::AudioOutputEngine>> prepareOutput();
  // Plays `request` in place of the current signal; "playing" or the German error.
  [[nodiscard]] CaptureEvent play(const PlaybackRequest& request);
  void fade(CaptureEvents::Target target);
  void cancelFade() { ++fadeTimer_; }

  // The end of a recording: the signal stops, then the output closes.
  void stopSignal();
  void closeOutput();
  // Where each signal played into the recording lies in `recorded`; forgets them.
  [[nodiscard]] std::vector<LocatedSignal> locatePlayed(const std::vector<float>& recorded,
                                                        double sampleRate) const;
  void forgetPlayed() { played_.clear(); }

 private:
  void chooseOutputDevice(platform::AudioOutputEngine& engine);
  [[nodiscard]] support::Expected<SignalBuffer> buildSignal(const PlaybackRequest& request,
                                                          double outputRate);
  void scheduleSignal(const std::shared_ptr<platform::AudioPlayerNode>& player,
                      const SignalBuffer& signal, bool fadeIn);
  void rememberPlayed(const SignalBuffer& signal, bool fadeIn, double clockOffset);
  void fadeTick(std::uint64_t timer, int step, CaptureEvents::Target target);

  PlayerDependencies deps_;
  std::shared_ptr<platform::AudioOutputEngine> outEngine_;
  std::shared_ptr<platform::AudioPlayerNode> player_;
  // The output the signals play to, as chosen for the recording, and what became of it.
  std::string chosenOutput_;
  bool throughCorrection_ = false;
  std::string outputInUse_;
  bool bypassedCorrection_ = false;
  // The running fade's number; a fade whose number is no longer current has been cancelled.
  std::uint64_t fadeTimer_ = 0;
  // The signals played into the running recording: where the clocks placed each, whether it
  // loops, and the beginning of its first sounding channel as it was played.
  struct PlayedSignal {
    double clockOffset = 0;
    double sampleRate = 0;
    bool loop = false;
    std::vector<float> samples;
  };
  std::vector<PlayedSignal> played_;
};

}  // namespace vesmiro::audio
