#include "platform/linux/audio_engine_pulse_output.h"

#include "platform/linux/pulse_audio_queries.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>

#include <algorithm>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr const char* kStreamName = "Vesmiro Messsignal";

}  // namespace

// A predicted "played back" moment: a timer on the loop that hands the completion to the
// engine's audio thread, unless the player was stopped since.
struct PulseAudioOutputEngine::Completion {
  PulseAudioOutputEngine* engine = nullptr;
  std::weak_ptr<PulsePlayerNode> player;
  std::uint64_t generation = 0;
  std::function<void()> playedBack;
  PulseTimeEvent timer;
};

PulseAudioOutputEngine::PulseAudioOutputEngine(std::shared_ptr<PulseConnection> connection,
                                               std::shared_ptr<PulseDeviceIds> ids,
                                               MainQueue& mainQueue)
    : PulseEngineBase(mainQueue), connection_(std::move(connection)), ids_(std::move(ids)) {
  finished_.reserve(16);
  PulseConnection::Lock lock(connection_->loop());
  eventHandler_ = connection_->addEventHandler(
      [this](auto event, std::uint32_t index) { onServerEvent(event, index); });
}

PulseAudioOutputEngine::~PulseAudioOutputEngine() {
  closeStream();
  PulseConnection::Lock lock(connection_->loop());
  connection_->removeEventHandler(eventHandler_);
}

AudioFormat PulseAudioOutputEngine::outputFormat() {
  {
    PulseConnection::Lock lock(connection_->loop());
    if (stream_ && running_) return {rate_, kChannels};
  }
  auto sink = sinkName();
  if (sink.empty()) return {};
  auto info = pulseDeviceInfo(*connection_, PulseDirection::output, sink);
  if (!info) return {};
  return {static_cast<double>(info->sampleFormat.rate), kChannels};
}

std::string PulseAudioOutputEngine::sinkName() {
  if (pinned_) return *pinned_;
  auto defaults = pulseServerDefaults(*connection_);
  return defaults ? defaults->sink : std::string();
}

support::Expected<void> PulseAudioOutputEngine::setCurrentDevice(AudioDeviceId device) {
  auto known = ids_->deviceFor(device);
  if (!known || known->first != PulseDirection::output) return support::fail("not an output");
  auto info = pulseDeviceInfo(*connection_, PulseDirection::output, known->second);
  if (!info)
    return support::fail(std::string("the output is not there: ") + pa_strerror(info.error()));
  pinned_ = known->second;
  return {};
}

void PulseAudioOutputEngine::installMainMixerTap(std::uint32_t bufferFrames,
                                                 AudioTapHandler handler) {
  if (bufferFrames > 0 && !running_) bufferFrames_ = bufferFrames;
  delivery_.setTap(std::move(handler));
}

void PulseAudioOutputEngine::removeMainMixerTap() { delivery_.setTap(nullptr); }

std::shared_ptr<AudioPlayerNode> PulseAudioOutputEngine::attachPlayer() {
  auto player = std::make_shared<PulsePlayerNode>();
  player->setAttached(true);
  std::lock_guard lock(playersMutex_);
  players_.push_back(player);
  return player;
}

void PulseAudioOutputEngine::detachPlayer(const std::shared_ptr<AudioPlayerNode>& player) {
  if (!player) return;
  player->stop();
  std::lock_guard lock(playersMutex_);
  std::erase_if(players_, [&](const auto& attached) {
    if (attached.get() != player.get()) return false;
    attached->setAttached(false);
    return true;
  });
}

AudioTime PulseAudioOutputEngine::startPlayer(const std::shared_ptr<AudioPlayerNode>& player) {
  if (!player) return {};
  // Under the loop's lock no write is under way, so the player's first frame is exactly the
  // next one written, and the clock that times the tap times it too.
  PulseConnection::Lock lock(connection_->loop());
  player->play();
  if (!stream_ || !running_) return {};
  auto host = clock_.hostTimeOf(writtenFrames_, rate_);
  return AudioTime{host.value_or(0), host.has_value()};
}

support::Expected<void> PulseAudioOutputEngine::start() {
  if (running_) return {};
  closeStream();
  auto format = outputFormat();
  if (format.sampleRate <= 0) return support::fail("no output device");
  // Connected by name when one was chosen; the server's default otherwise, so the stream
  // follows the default as the desktop moves it.
  const std::optional<std::string> device = pinned_;
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                              static_cast<std::uint8_t>(kChannels)};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  delivery_.configure(kChannels, bufferFrames_);

  // No round trip of the query helpers below this line: they wait on the loop, and a wait
  // releases the (recursive) lock only once.
  PulseConnection::Lock lock(connection_->loop());
  auto context = connection_->readyContext();
  if (!context) return support::fail(context.error().description);
  stream_.reset(pa_stream_new(*context, kStreamName, &sampleFormat, &map));
  if (!stream_) return support::fail(pa_strerror(pa_context_errno(*context)));
  rate_ = sampleFormat.rate;
  writtenFrames_ = 0;
  clock_.reset();
  // The write callback goes first: the server asks for data as soon as the stream connects.
  pa_stream* stream = stream_.get();
  pa_stream_set_write_callback(stream, writable, this);
  pa_stream_set_latency_update_callback(stream, timingUpdated, this);
  pa_stream_set_state_callback(stream, stateChanged, this);
  pa_stream_set_suspended_callback(stream, suspended, this);
  pa_stream_set_moved_callback(stream, moved, this);
  pa_stream_set_underflow_callback(stream, underflowed, this);
  auto frameBytes = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = kTargetFrames * frameBytes;
  attributes.minreq = kRequestFrames * frameBytes;
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_FIX_RATE);
  pa_stream_connect_playback(stream, device ? device->c_str() : nullptr, &attributes, flags,
                             nullptr, nullptr);
  if (auto opened = connection_->awaitStream(stream); !opened) {
    closeStream();
    return opened;
  }
  running_ = true;
  return {};
}

void PulseAudioOutputEngine::stop() {
  closeStream();
  delivery_.discardPending();
  // The tap stays for a later start; a call of it already under way finishes first.
  delivery_.awaitTapCall();
}

void PulseAudioOutputEngine::closeStream() {
  PulseConnection::Lock lock(connection_->loop());
  running_ = false;
  completions_.clear();
  questions_.cancelAll();
  stream_.reset();
}

void PulseAudioOutputEngine::mix(float* samples, std::size_t frames) {
  std::fill(samples, samples + frames * kChannels, 0.0f);
  {
    std::lock_guard lock(playersMutex_);
    for (const auto& player : players_) {
      auto before = finished_.size();
      player->mixInto(samples, frames, writtenFrames_, rate_, finished_);
      for (auto i = before; i < finished_.size(); ++i) finished_[i].player = player;
    }
  }
  float volume = mainVolume_;
  if (volume != 1.0f)
    for (std::size_t i = 0; i < frames * kChannels; ++i) samples[i] *= volume;
}

void PulseAudioOutputEngine::writable(pa_stream* stream, std::size_t bytes, void* data) {
  auto& self = *static_cast<PulseAudioOutputEngine*>(data);
  const std::size_t frameBytes = kChannels * sizeof(float);
  auto timeOf = [&self](std::int64_t frame) {
    auto host = self.clock_.hostTimeOf(frame, self.rate_);
    return AudioTime{host.value_or(0), host.has_value()};
  };
  while (bytes >= frameBytes) {
    void* buffer = nullptr;
    std::size_t length = bytes;
    if (pa_stream_begin_write(stream, &buffer, &length) < 0 || !buffer) break;
    std::size_t frames = std::min(length, bytes) / frameBytes;
    if (frames == 0) {
      pa_stream_cancel_write(stream);
      break;
    }
    auto* samples = static_cast<float*>(buffer);
    self.mix(samples, frames);
    self.delivery_.append(samples, frames, timeOf);
    if (pa_stream_write(stream, buffer, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      break;
    self.writtenFrames_ += static_cast<std::int64_t>(frames);
    bytes -= frames * frameBytes;
  }
  for (auto& finished : self.finished_)
    if (finished.playedBack) self.predictCompletion(std::move(finished));
  self.finished_.clear();
  // The answer arrives through the latency callback; the request itself is not followed.
  PulseOperation updating(pa_stream_update_timing_info(stream, nullptr, nullptr));
}

void PulseAudioOutputEngine::predictCompletion(PulsePlayerNode::Finished finished) {
  // The moment the last frame leaves the device: from the host clock when it has an estimate,
  // else from what the server still holds ahead of it.
  double endUsec;
  if (auto host = clock_.hostTimeOf(finished.endFrame + 1, rate_)) {
    endUsec = static_cast<double>(*host) / 1000.0;
  } else {
    double ahead = static_cast<double>(finished.endFrame + 1 - writtenFrames_ + kTargetFrames);
    endUsec = static_cast<double>(pa_rtclock_now()) + ahead * 1e6 / rate_;
  }
  auto completion = std::make_unique<Completion>(Completion{
      this, std::move(finished.player), finished.generation, std::move(finished.playedBack), {}});
  completion->timer = PulseTimeEvent(
      pa_context_rttime_new(
          pa_stream_get_context(stream_.get()), static_cast<pa_usec_t>(std::max(endUsec, 0.0)),
          [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto& engine = *static_cast<Completion*>(data)->engine;
            auto found = std::ranges::find(engine.completions_, data,
                                           [](const auto& kept) -> void* { return kept.get(); });
            if (found == engine.completions_.end()) return;
            // Taken out first; it goes, and frees its own timer, when this callback ends.
            auto completion = std::move(*found);
            engine.completions_.erase(found);
            auto player = completion->player.lock();
            if (player && player->stillCurrent(completion->generation))
              engine.delivery_.postCompletion(std::move(completion->playedBack));
          },
          completion.get()),
      PulseTimeEventRelease{pa_threaded_mainloop_get_api(connection_->loop())});
  if (!completion->timer) return;
  completions_.push_back(std::move(completion));
}

void PulseAudioOutputEngine::timingUpdated(pa_stream* stream, void* data) {
  auto& self = *static_cast<PulseAudioOutputEngine*>(data);
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (!timing || timing->read_index_corrupt || timing->write_index_corrupt || !timing->playing ||
      static_cast<double>(timing->transport_usec) > PulseHostClock::kMaxTransportMicroseconds)
    return;
  double bytesPerSecond = self.rate_ * kChannels * sizeof(float);
  double now = static_cast<double>(pa_rtclock_now());
  // What the device had played when the server answered: what the sink took from our buffer
  // minus what it still held.
  double played = static_cast<double>(timing->read_index) * 1e6 / bytesPerSecond -
                  static_cast<double>(timing->sink_usec);
  self.clock_.add(now, now - static_cast<double>(timing->transport_usec) - played);
}

void PulseAudioOutputEngine::stateChanged(pa_stream* stream, void* data) {
  auto& self = *static_cast<PulseAudioOutputEngine*>(data);
  self.connection_->signal();
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  bool wasRunning = self.running_.exchange(false);
  self.clock_.reset();
  if (wasRunning) self.observers_.changed();
}

void PulseAudioOutputEngine::suspended(pa_stream* stream, void* data) {
  auto& self = *static_cast<PulseAudioOutputEngine*>(data);
  self.clock_.reset();
  if (pa_stream_is_suspended(stream) == 1) self.observers_.changed();
}

void PulseAudioOutputEngine::moved(pa_stream*, void* data) {
  auto& self = *static_cast<PulseAudioOutputEngine*>(data);
  self.clock_.reset();
  self.observers_.changed();
}

// The server played silence in between, so the written frames no longer line up with the
// old timeline.
void PulseAudioOutputEngine::underflowed(pa_stream*, void* data) {
  static_cast<PulseAudioOutputEngine*>(data)->clock_.reset();
}

void PulseAudioOutputEngine::onServerEvent(pa_subscription_event_type_t event,
                                           std::uint32_t index) {
  if (!stream_ || !running_) return;
  auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility != PA_SUBSCRIPTION_EVENT_SINK || type != PA_SUBSCRIPTION_EVENT_CHANGE ||
      index != pa_stream_get_device_index(stream_.get()))
    return;
  // Our own sink changed: its rate may no longer be the stream's.
  questions_.keep(PulseOperation(pa_context_get_sink_info_by_index(
      pa_stream_get_context(stream_.get()), index,
      [](pa_context*, const pa_sink_info* info, int, void* data) {
        auto& self = *static_cast<PulseAudioOutputEngine*>(data);
        if (info && self.stream_ && info->sample_spec.rate != self.rate_) self.observers_.changed();
      },
      this)));
}

}  // namespace vesmiro::platform::linux_backend
