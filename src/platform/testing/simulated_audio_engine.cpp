/*
 * Plays the audio hardware on a simulated clock: advance() repeatedly picks the engine whose next
 * buffer is due soonest, moves the clock there and has it deliver that buffer on the calling
 * thread. Input engines fill buffers from inputSignal and hand them to their tap; output engines
 * mix their attached players. Device changes arrive through the onChange hook and go to each
 * living engine, which may switch device and then stops, posting its observers to the main queue.
 * After such a stop nothing is delivered until start() is called again.
 */
#include "platform/testing/simulated_audio_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesmiro::platform::testing {

namespace {

// Host time counts nanoseconds: 1024 frames at 48000 Hz, 0.0213333… s, round to 21333333.
std::uint64_t hostTicks(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

// The view carries raw pointers into `channels`, which in both deliver() methods is a local, so a
// tap that needs the samples later must copy them.
AudioBufferView viewOf(const std::vector<std::vector<float>>& channels,
                       std::vector<const float*>& pointers, std::uint32_t frames) {
  pointers.clear();
  for (const auto& channel : channels) pointers.push_back(channel.data());
  return AudioBufferView{.channels = pointers, .frameLength = frames};
}

}  // namespace

void SimulatedPlayer::scheduleBuffer(std::shared_ptr<const AudioPcmBuffer> buffer, bool loop,
                                     std::function<void()> playedBack) {
  // The history entry copies the shared pointer, so it has to come before the line that moves the
  // buffer away.
  history.push_back({buffer, loop, static_cast<bool>(playedBack)});
  queue_.push_back({std::move(buffer), loop, std::move(playedBack), 0});
}

// Buffers dropped here do not get their playedBack call.
void SimulatedPlayer::stop() {
  playing_ = false;
  queue_.clear();
}

// Adds to the mix, so several players sum. With buffers of 300 and 500 frames queued and 512
// wanted, the first gives 300 and finishes, the second gives 212 and keeps that position for the
// next call. When the queue runs dry the rest of the mix is left as it was.
void SimulatedPlayer::render(std::vector<std::vector<float>>& mix, std::size_t frames) {
  std::size_t written = 0;
  while (playing_ && written < frames && !queue_.empty()) {
    Queued& current = queue_.front();
    const AudioPcmBuffer& pcm = *current.buffer;
    std::size_t length = pcm.frameLength();
    std::size_t count = std::min(frames - written, length - current.position);
    for (std::size_t c = 0; c < mix.size(); ++c) {
      // A buffer with fewer channels than the mix repeats its last one, so mono sounds on both
      // sides.
      const auto& source = pcm.channels[std::min(c, pcm.channels.size() - 1)];
      for (std::size_t i = 0; i < count; ++i)
        mix[c][written + i] += source[current.position + i] * volume_;
    }
    written += count;
    current.position += count;
    if (current.position < length) continue;
    // A looping buffer rewinds and stays in front; those queued behind it do not get their turn.
    if (current.loop) {
      current.position = 0;
      continue;
    }
    // The entry is gone before its callback runs, so the callback may schedule or stop on this
    // player without pulling `current` from under the loop. A stop() there ends the loop through
    // playing_.
    auto done = std::move(current.playedBack);
    queue_.erase(queue_.begin());
    if (done) done();
  }
}

SimulatedAudioEngines::SimulatedAudioEngines(SimulatedAudioDevices& devices, MainQueue& mainQueue)
    : devices_(devices), mainQueue_(mainQueue) {
  // Takes the table's single hook, so a second SimulatedAudioEngines on the same devices would
  // replace this one.
  devices_.onChange = [this](AudioDeviceId device) { deviceChanged(device); };
}

std::shared_ptr<AudioInputEngine> SimulatedAudioEngines::makeInputEngine() {
  auto engine = std::make_shared<SimulatedInputEngine>(*this, devices_.defaultInput());
  // Held weakly: the program's own pointer decides how long the engine lives.
  inputs_.push_back(engine);
  return engine;
}

std::shared_ptr<AudioOutputEngine> SimulatedAudioEngines::makeOutputEngine() {
  auto engine = std::make_shared<SimulatedOutputEngine>(*this, devices_.defaultOutput());
  outputs_.push_back(engine);
  return engine;
}

std::shared_ptr<SimulatedInputEngine> SimulatedAudioEngines::lastInputEngine() const {
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it)
    if (auto engine = it->lock()) return engine;
  return nullptr;
}

std::shared_ptr<SimulatedOutputEngine> SimulatedAudioEngines::lastOutputEngine() const {
  for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it)
    if (auto engine = it->lock()) return engine;
  return nullptr;
}

// The choice is made afresh after each delivery, because a tap or callback may start or stop
// engines. Inputs compare with <= and outputs with <, so at equal times the input goes first, and
// a buffer due exactly at `target` is delivered for an input but waits for the next call for an
// output.
void SimulatedAudioEngines::advance(double seconds) {
  double target = now_ + seconds;
  while (true) {
    std::shared_ptr<SimulatedInputEngine> input;
    std::shared_ptr<SimulatedOutputEngine> output;
    double due = target;
    for (const auto& weak : inputs_)
      if (auto engine = weak.lock())
        if (auto at = engine->nextDelivery(); at && *at <= due) {
          due = *at;
          input = engine;
          output = nullptr;
        }
    for (const auto& weak : outputs_)
      if (auto engine = weak.lock())
        if (auto at = engine->nextDelivery(); at && *at < due) {
          due = *at;
          output = engine;
          input = nullptr;
        }
    if (!input && !output) break;
    // Set before the delivery, so an engine started from inside the tap begins at this moment and
    // not at `target`.
    now_ = due;
    if (input) input->deliver();
    if (output) output->deliver();
  }
  now_ = target;
}

// Stalls add up until the next delivery, which uses them up.
void SimulatedAudioEngines::stallInput(double seconds) {
  if (auto engine = lastInputEngine()) engine->stall_ += seconds;
}

void SimulatedAudioEngines::changeInputConfiguration() {
  if (auto engine = lastInputEngine()) engine->configurationChanged();
}

void SimulatedAudioEngines::changeOutputConfiguration() {
  if (auto engine = lastOutputEngine()) engine->configurationChanged();
}

void SimulatedAudioEngines::deviceChanged(AudioDeviceId device) {
  for (const auto& weak : inputs_)
    if (auto engine = weak.lock()) engine->deviceChanged(device);
  for (const auto& weak : outputs_)
    if (auto engine = weak.lock()) engine->deviceChanged(device);
}

// Observers are told even when the engine was not running.
void SimulatedEngineCore::configurationChanged() {
  running_ = false;
  for (const auto& [id, observer] : observers_) system_.mainQueue().async(observer);
}

AudioObserverId SimulatedEngineCore::addObserver(std::function<void()> changed) {
  AudioObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(changed));
  return id;
}

// Positive drift means a fast device clock and shorter buffers: 480 frames at 48000 Hz last 10 ms,
// at +100 ppm about 9.999 ms.
double SimulatedEngineCore::bufferSeconds(double rate, double driftPpm) const {
  return tapFrames_ / (rate * (1.0 + driftPpm * 1e-6));
}

support::Expected<void> SimulatedInputEngine::start() {
  // The exchange clears the planned failure, so it spoils one start and the next can succeed.
  if (auto failure = std::exchange(system_.failNextInputStart, std::nullopt))
    return support::fail(*failure);
  if (!(inputFormat().sampleRate > 0)) return support::fail("no input device");
  // Starting a running engine again keeps its buffer schedule; a stopped one resumes from the
  // current time.
  if (!running_) nextFrameAt_ = system_.now();
  running_ = true;
  return {};
}

AudioFormat SimulatedInputEngine::inputFormat() {
  auto& devices = system_.devices();
  // Checked before device(), which throws for an id not in the table, such as when no input is
  // left.
  if (!devices.isAlive(device_).value_or(false)) return {};
  const SimulatedDevice& device = devices.device(device_);
  return {.sampleRate = device.rate, .channels = device.inputChannels};
}

support::Expected<void> SimulatedInputEngine::setCurrentDevice(AudioDeviceId device) {
  auto& devices = system_.devices();
  if (!devices.isAlive(device).value_or(false) || devices.device(device).inputChannels == 0)
    return support::fail("not an input");
  device_ = device;
  // From now on a new default input still stops this engine but no longer moves it.
  pinned_ = true;
  return {};
}

void SimulatedInputEngine::installTap(std::uint32_t bufferFrames, AudioTapHandler handler) {
  tapFrames_ = bufferFrames;
  tap_ = std::move(handler);
}

std::optional<double> SimulatedInputEngine::nextDelivery() const {
  if (!running_ || !tap_ || !system_.inputDelivers) return std::nullopt;
  const SimulatedDevice& device = system_.devices().device(device_);
  // A buffer is due when its last frame has been captured, hence its start plus its length.
  return nextFrameAt_ + stall_ + bufferSeconds(device.rate, system_.inputDriftPpm);
}

void SimulatedInputEngine::deliver() {
  const SimulatedDevice& device = system_.devices().device(device_);
  // The tap is told when the first frame was captured, while the clock already stands at the
  // buffer's end. A stall of 0.5 s moves this buffer and those after it, since the next start is
  // counted from frameAt.
  double frameAt = nextFrameAt_ + stall_;
  stall_ = 0;
  std::vector<std::vector<float>> channels(device.inputChannels,
                                           std::vector<float>(tapFrames_, 0.0f));
  if (system_.inputSignal)
    for (std::uint32_t c = 0; c < device.inputChannels; ++c)
      for (std::uint32_t i = 0; i < tapFrames_; ++i)
        channels[c][i] = system_.inputSignal(c, deviceFrames_ + i);
  std::vector<const float*> pointers;
  AudioBufferView view = viewOf(channels, pointers, tapFrames_);
  AudioTime time{.hostTime = hostTicks(frameAt), .valid = system_.hostTimesValid};
  nextFrameAt_ = frameAt + bufferSeconds(device.rate, system_.inputDriftPpm);
  // Counts delivered frames only, so the signal continues without a gap across a stall while the
  // host time jumps.
  deviceFrames_ += tapFrames_;
  // Called through a copy, after the state has moved on, so the tap may install another handler
  // while it runs.
  auto tap = tap_;
  tap(view, time);
}

void SimulatedInputEngine::deviceChanged(AudioDeviceId device) {
  auto& devices = system_.devices();
  if (device == SimulatedAudioDevices::kDefaultOutputChanged) return;
  if (device == SimulatedAudioDevices::kDefaultInputChanged) {
    // A new default moves an engine that nobody pinned; every engine hears of the change.
    if (!pinned_) device_ = devices.defaultInput();
    return configurationChanged();
  }
  if (device != device_) return;
  // Unplugging moves even a pinned engine. The default may be kNoAudioDevice by now; the stop that
  // follows keeps nextDelivery from looking that id up.
  if (!devices.isAlive(device).value_or(false)) device_ = devices.defaultInput();
  configurationChanged();
}

support::Expected<void> SimulatedOutputEngine::start() {
  if (auto failure = std::exchange(system_.failNextOutputStart, std::nullopt))
    return support::fail(*failure);
  if (!(outputFormat().sampleRate > 0)) return support::fail("no output device");
  if (!running_) nextFrameAt_ = system_.now();
  running_ = true;
  return {};
}

// Unlike an input, an output is not pinned by this: the next change of the default moves it.
support::Expected<void> SimulatedOutputEngine::setCurrentDevice(AudioDeviceId device) {
  auto& devices = system_.devices();
  if (!devices.isAlive(device).value_or(false) || devices.device(device).outputChannels == 0)
    return support::fail("not an output");
  device_ = device;
  return {};
}

AudioFormat SimulatedOutputEngine::outputFormat() {
  auto& devices = system_.devices();
  if (!devices.isAlive(device_).value_or(false)) return {};
  return {.sampleRate = devices.device(device_).rate, .channels = 2};
}

void SimulatedOutputEngine::installMainMixerTap(std::uint32_t bufferFrames,
                                                AudioTapHandler handler) {
  tapFrames_ = bufferFrames;
  tap_ = std::move(handler);
}

std::shared_ptr<AudioPlayerNode> SimulatedOutputEngine::attachPlayer() {
  auto player = std::make_shared<SimulatedPlayer>();
  players.push_back(player);
  return player;
}

// The player stays in the list, and deliver() passes over it because of attached_.
void SimulatedOutputEngine::detachPlayer(const std::shared_ptr<AudioPlayerNode>& player) {
  for (const auto& own : players)
    if (own == player) {
      own->stop();
      own->attached_ = false;
    }
}

// The time is the start of the next buffer, where the player's first frame can fall. With the
// engine stopped it is empty, though play() has been called.
AudioTime SimulatedOutputEngine::startPlayer(const std::shared_ptr<AudioPlayerNode>& player) {
  if (!player) return {};
  player->play();
  if (!running_) return {};
  return AudioTime{.hostTime = hostTicks(nextFrameAt_), .valid = system_.hostTimesValid};
}

std::optional<double> SimulatedOutputEngine::nextDelivery() const {
  if (!running_ || tapFrames_ == 0) return std::nullopt;
  const SimulatedDevice& device = system_.devices().device(device_);
  return nextFrameAt_ + bufferSeconds(device.rate, system_.outputDriftPpm);
}

void SimulatedOutputEngine::deliver() {
  const SimulatedDevice& device = system_.devices().device(device_);
  double frameAt = nextFrameAt_;
  std::vector<std::vector<float>> mix(2, std::vector<float>(tapFrames_, 0.0f));
  // Completions may touch the players list through the main queue only, so a copy is safe.
  auto playing = players;
  // attached_ is read at each player's turn, as a completion run by an earlier one may detach a
  // later one.
  for (const auto& player : playing)
    if (player->attached_) player->render(mix, tapFrames_);
  for (auto& channel : mix)
    for (float& sample : channel) sample *= mainVolume;
  nextFrameAt_ = frameAt + bufferSeconds(device.rate, system_.outputDriftPpm);
  deviceFrames_ += tapFrames_;
  // Players and clock have advanced by now, so playback and its completions go on without a tap.
  if (!tap_) return;
  std::vector<const float*> pointers;
  AudioBufferView view = viewOf(mix, pointers, tapFrames_);
  auto tap = tap_;
  tap(view, AudioTime{.hostTime = hostTicks(frameAt), .valid = system_.hostTimesValid});
}

void SimulatedOutputEngine::deviceChanged(AudioDeviceId device) {
  auto& devices = system_.devices();
  if (device == SimulatedAudioDevices::kDefaultInputChanged) return;
  if (device == SimulatedAudioDevices::kDefaultOutputChanged) {
    // An engine already on the new default keeps running undisturbed.
    if (devices.defaultOutput() == device_) return;
    device_ = devices.defaultOutput();
    return configurationChanged();
  }
  if (device != device_) return;
  if (!devices.isAlive(device).value_or(false)) device_ = devices.defaultOutput();
  configurationChanged();
}

}  // namespace vesmiro::platform::testing
