#pragma once

#include "support/failure.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vesmiro::platform {

// A device of the sound system as the measurement code names it: a small number handed out by
// the backend for the process, stable while the process runs. 0 means none.
using AudioDeviceId = std::uint32_t;
inline constexpr AudioDeviceId kNoAudioDevice = 0;

// The stream format of a node. Samples are always 32-bit floats, one array per channel.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channels = 0;
};

// Host times are ticks of the monotonic clock the backend names (see
// `AudioEngineFactory::hostTimeToSeconds`); a buffer's time may lack one, for instance while a
// stream has not yet delivered timing information, and then `valid` is false.
struct AudioTime {
  std::uint64_t hostTime = 0;
  bool valid = false;
  // Set when the engine knows this buffer follows the previous one without a lost frame. A
  // jump in host time is then its clock estimate moving, not a gap; engines that cannot tell
  // leave it unset and gaps are judged by host time alone.
  bool contiguous = false;
};

// A tap's view of one buffer: non-interleaved channels of `frameLength` samples each. The
// memory belongs to the engine and is valid only during the tap call, so a handler copies what
// it keeps and never has to free anything on the audio thread.
struct AudioBufferView {
  std::span<const float* const> channels;
  std::uint32_t frameLength = 0;

  [[nodiscard]] std::span<const float> channel(std::size_t index) const {
    return {channels[index], frameLength};
  }
};

// A signal made to be played: non-interleaved 32-bit floats at `sampleRate`. The engine keeps
// a scheduled buffer by shared pointer, so the caller may drop its own reference at once.
struct AudioPcmBuffer {
  double sampleRate = 0;
  std::vector<std::vector<float>> channels;

  [[nodiscard]] std::size_t frameLength() const {
    return channels.empty() ? 0 : channels.front().size();
  }
};

// Called on an audio thread of the engine for every buffer, never under a lock of the
// backend's, so the handler may take its own locks and post to other queues.
using AudioTapHandler = std::function<void(const AudioBufferView&, const AudioTime&)>;

// Identifies one registered configuration observer for its later removal.
using AudioObserverId = std::uint64_t;

// What every engine has: it runs or not, and it tells when the system changed its
// configuration under it (a device came or went, the default changed, a format changed, its
// stream was moved, suspended or killed). An engine whose stream could not go on (its device
// vanished, its stream was killed) has stopped itself before its observers run; one whose
// stream lives on (moved, suspended, a new default elsewhere) keeps running, so no sample is
// lost. The observers decide whether to start it again.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;

  // Main thread. Opens the engine's stream and starts delivering to its tap (and, for an
  // output engine, playing its players). A failure carries a description for the log.
  [[nodiscard]] virtual support::Expected<void> start() = 0;
  // Main thread. Stops delivering; a tap handler that already runs finishes first, so no tap
  // call starts after `stop` returned.
  virtual void stop() = 0;
  [[nodiscard]] virtual bool isRunning() const = 0;

  // Main thread. `changed` runs on the main queue after every configuration change of this
  // engine. Observers go away with `removeConfigurationObserver` or with the engine.
  [[nodiscard]] virtual AudioObserverId addConfigurationObserver(std::function<void()> changed) = 0;
  virtual void removeConfigurationObserver(AudioObserverId observer) = 0;
};

// The microphone side: one input node whose bus 0 delivers whole buffers of a fixed size.
class AudioInputEngine : public AudioEngine {
 public:
  // The format the input delivers: the current device's rate and channel count. A rate of 0
  // or no channels means there is no usable input.
  [[nodiscard]] virtual AudioFormat inputFormat() = 0;

  // The device the input records from; `kNoAudioDevice` when it cannot be read.
  [[nodiscard]] virtual AudioDeviceId currentDevice() = 0;
  // Pins the input to `device` (an input of `AudioDevices`). The engine keeps recording from
  // exactly this device: it does not follow a new default, and it reports a configuration
  // change when the device goes away.
  [[nodiscard]] virtual support::Expected<void> setCurrentDevice(AudioDeviceId device) = 0;

  // Main thread. One tap at a time; a second install replaces the first. Every call hands
  // exactly `bufferFrames` frames in the input format, with the host time of the first frame.
  virtual void installTap(std::uint32_t bufferFrames, AudioTapHandler handler) = 0;
  // Main thread. After it returns no call of the removed handler runs any more.
  virtual void removeTap() = 0;
};

// A source of samples mixed into the output engine's main mixer. Buffers play one after the
// other in the order scheduled.
class AudioPlayerNode {
 public:
  virtual ~AudioPlayerNode() = default;

  // Any thread. Queues `buffer` after whatever is scheduled. A looping buffer repeats until
  // the player stops and never completes. `playedBack`, when given, runs once on an audio
  // thread (never under a lock of the backend's) when the buffer's last frame has been played
  // out by the device, as far as the backend can tell. A buffer at another rate than the
  // mixer's is converted.
  virtual void scheduleBuffer(std::shared_ptr<const AudioPcmBuffer> buffer, bool loop,
                              std::function<void()> playedBack) = 0;
  // Any thread. Starts consuming the scheduled buffers (again) from where they stand.
  virtual void play() = 0;
  // Any thread. Drops every scheduled buffer without running their completions, so that a
  // signal that was cut off is never reported as played to its end.
  virtual void stop() = 0;
  [[nodiscard]] virtual bool isPlaying() const = 0;

  // Any thread. The gain the player's samples get in the mix, 0…1.
  virtual void setVolume(float volume) = 0;
  [[nodiscard]] virtual float volume() const = 0;

  // Whether the player is attached to an engine; a detached player plays nothing.
  [[nodiscard]] virtual bool isAttached() const = 0;
};

// The loudspeaker side: players mixed by a main mixer into one output that stays open while
// the engine runs, so the timeline of what is played stays continuous.
class AudioOutputEngine : public AudioEngine {
 public:
  // The main mixer's output format: the current output device's rate and the mixer's channel
  // count (2). A rate of 0 means there is no usable output.
  // Plays to `device` (an output) instead of the default output from the next start on. A
  // failure, with a description for the log, when it is no output or not there.
  [[nodiscard]] virtual support::Expected<void> setCurrentDevice(AudioDeviceId device) = 0;
  [[nodiscard]] virtual AudioFormat outputFormat() = 0;

  // Any thread. The gain of the whole mix, 0…1.
  virtual void setMainMixerVolume(float volume) = 0;

  // Main thread. One tap on the main mixer's output; every call hands `bufferFrames` frames of
  // the mix as sent to the device, with the host time at which the first frame is played out.
  virtual void installMainMixerTap(std::uint32_t bufferFrames, AudioTapHandler handler) = 0;
  // Main thread. After it returns no call of the removed handler runs any more.
  virtual void removeMainMixerTap() = 0;

  // Main thread. A new player connected to the main mixer; it plays buffers of any rate and
  // of one or two channels (a mono buffer goes to both sides).
  [[nodiscard]] virtual std::shared_ptr<AudioPlayerNode> attachPlayer() = 0;
  // Main thread. Stops the player and takes it out of the mix.
  virtual void detachPlayer(const std::shared_ptr<AudioPlayerNode>& player) = 0;

  // Main thread. Starts an attached `player` like its `play`, at the first frame of the mix
  // not yet handed to the device, and tells the host time at which that frame will be played
  // out: what a measurement needs to place the signal in a recording, since the output's own
  // latency lies between starting a player and hearing it. The time is invalid when the
  // engine does not run or its timeline is not known yet; the player starts all the same.
  [[nodiscard]] virtual AudioTime startPlayer(const std::shared_ptr<AudioPlayerNode>& player) = 0;
};

// Makes engines and converts their host times. One factory serves the process.
class AudioEngineFactory {
 public:
  virtual ~AudioEngineFactory() = default;

  // Main thread. A new stopped engine on the default devices.
  [[nodiscard]] virtual std::shared_ptr<AudioInputEngine> makeInputEngine() = 0;
  [[nodiscard]] virtual std::shared_ptr<AudioOutputEngine> makeOutputEngine() = 0;

  // The host-time conversion of the engines' buffer times, so the measurement code never
  // assumes a tick length.
  [[nodiscard]] virtual double hostTimeToSeconds(std::uint64_t hostTime) const = 0;
};

}  // namespace vesmiro::platform
