#include "platform/linux/audio_engine_pulse_input.h"

#include "platform/linux/pulse_audio_queries.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr const char* kStreamName = "Vesmiro Messung";

}  // namespace

PulseAudioInputEngine::PulseAudioInputEngine(std::shared_ptr<PulseConnection> connection,
                                             std::shared_ptr<PulseDeviceIds> ids,
                                             MainQueue& mainQueue)
    : PulseEngineBase(mainQueue), connection_(std::move(connection)), ids_(std::move(ids)) {
  PulseConnection::Lock lock(connection_->loop());
  eventHandler_ = connection_->addEventHandler(
      [this](auto event, std::uint32_t index) { onServerEvent(event, index); });
}

PulseAudioInputEngine::~PulseAudioInputEngine() {
  closeStream();
  PulseConnection::Lock lock(connection_->loop());
  connection_->removeEventHandler(eventHandler_);
}

std::string PulseAudioInputEngine::currentSourceName() {
  {
    PulseConnection::Lock lock(connection_->loop());
    if (stream_ && running_) return streamSource_;
  }
  if (pinned_) {
    auto pinned = pulseDeviceInfo(*connection_, PulseDirection::input, *pinned_);
    if (pinned || pinned.error() != PA_ERR_NOENTITY) return *pinned_;
  }
  auto defaults = pulseServerDefaults(*connection_);
  return defaults ? defaults->source : std::string();
}

AudioFormat PulseAudioInputEngine::inputFormat() {
  auto name = currentSourceName();
  if (name.empty()) return {};
  auto info = pulseDeviceInfo(*connection_, PulseDirection::input, name);
  if (!info) return {};
  return {static_cast<double>(info->sampleFormat.rate), info->sampleFormat.channels};
}

AudioDeviceId PulseAudioInputEngine::currentDevice() {
  auto name = currentSourceName();
  return name.empty() ? kNoAudioDevice : ids_->idFor(PulseDirection::input, name);
}

support::Expected<void> PulseAudioInputEngine::setCurrentDevice(AudioDeviceId device) {
  auto known = ids_->deviceFor(device);
  if (!known || known->first != PulseDirection::input) return support::fail("not an input");
  auto info = pulseDeviceInfo(*connection_, PulseDirection::input, known->second);
  if (!info)
    return support::fail(std::string("the input is not there: ") + pa_strerror(info.error()));
  pinned_ = known->second;
  bool elsewhere = false;
  {
    PulseConnection::Lock lock(connection_->loop());
    elsewhere = stream_ && running_ && streamSource_ != *pinned_;
  }
  if (!elsewhere) return {};
  stop();
  return start();
}

void PulseAudioInputEngine::installTap(std::uint32_t bufferFrames, AudioTapHandler handler) {
  if (bufferFrames > 0) bufferFrames_ = bufferFrames;
  delivery_.setTap(std::move(handler));
}

void PulseAudioInputEngine::removeTap() { delivery_.setTap(nullptr); }

support::Expected<void> PulseAudioInputEngine::start() {
  if (running_) return {};
  closeStream();
  auto name = currentSourceName();
  if (name.empty()) return support::fail("no input device");
  auto info = pulseDeviceInfo(*connection_, PulseDirection::input, name);
  if (!info)
    return support::fail("cannot read the input " + name + ": " + pa_strerror(info.error()));
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, info->sampleFormat.rate,
                              info->sampleFormat.channels};
  delivery_.configure(sampleFormat.channels, bufferFrames_);
  auto defaults = pulseServerDefaults(*connection_);

  // No round trip of the query helpers below this line: they wait on the loop, and a wait
  // releases the (recursive) lock only once.
  PulseConnection::Lock lock(connection_->loop());
  auto context = connection_->readyContext();
  if (!context) return support::fail(context.error().description);
  stream_.reset(pa_stream_new(*context, kStreamName, &sampleFormat, &info->channelMap));
  if (!stream_) return support::fail(pa_strerror(pa_context_errno(*context)));
  rate_ = sampleFormat.rate;
  frameBytes_ = pa_frame_size(&sampleFormat);
  streamSource_ = name;
  clock_.reset();
  framesBroken_ = true;
  defaultSource_ = defaults ? defaults->source : std::string();
  pa_stream* stream = stream_.get();
  pa_stream_set_read_callback(stream, readable, this);
  pa_stream_set_latency_update_callback(stream, timingUpdated, this);
  pa_stream_set_state_callback(stream, stateChanged, this);
  pa_stream_set_suspended_callback(stream, suspended, this);
  // One fragment per tap buffer keeps the latency low without waking the loop more often.
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(bufferFrames_ * frameBytes_);
  // Pinned: streams otherwise follow the default input, even when opened on a named source.
  auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                     PA_STREAM_FIX_RATE | PA_STREAM_DONT_MOVE);
  pa_stream_connect_record(stream, name.c_str(), &attributes, flags);
  if (auto opened = connection_->awaitStream(stream); !opened) {
    closeStream();
    return opened;
  }
  running_ = true;
  return {};
}

void PulseAudioInputEngine::stop() {
  closeStream();
  delivery_.discardPending();
  // The tap stays for a later start; a call of it already under way finishes first.
  delivery_.awaitTapCall();
}

void PulseAudioInputEngine::closeStream() {
  PulseConnection::Lock lock(connection_->loop());
  running_ = false;
  // Answers still on their way would reach an engine that is closing or gone.
  questions_.cancelAll();
  stream_.reset();
}

void PulseAudioInputEngine::readable(pa_stream* stream, std::size_t, void* data) {
  auto& self = *static_cast<PulseAudioInputEngine*>(data);
  auto timeOf = [&self](std::int64_t frame) {
    auto host = self.clock_.hostTimeOf(frame, self.rate_);
    // The server marks what it dropped as holes, which arrive as silence and keep the count;
    // only a suspend breaks the stream. A monitor's clock estimate can still jump when its sink
    // changes latency, which must not read as lost frames.
    AudioTime time{
        .hostTime = host.value_or(0), .valid = host.has_value(), .contiguous = !self.framesBroken_};
    self.framesBroken_ = false;
    return time;
  };
  const void* bytes = nullptr;
  std::size_t length = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) break;
    // A null pointer with a length is a hole in the record buffer: silence of that length.
    self.delivery_.append(static_cast<const float*>(bytes), length / self.frameBytes_, timeOf);
    pa_stream_drop(stream);
  }
  // The answer arrives through the latency callback; the request itself is not followed.
  PulseOperation updating(pa_stream_update_timing_info(stream, nullptr, nullptr));
}

void PulseAudioInputEngine::timingUpdated(pa_stream* stream, void* data) {
  auto& self = *static_cast<PulseAudioInputEngine*>(data);
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (!timing || timing->read_index_corrupt || timing->write_index_corrupt || !timing->playing ||
      static_cast<double>(timing->transport_usec) > PulseHostClock::kMaxTransportMicroseconds)
    return;
  // A source can report itself running before it delivers anything: a remapped or filter
  // source in front of a monitor does so for up to two seconds, until the monitor starts.
  // Such a reply would place frame 0 at the moment of the reply, hundreds of milliseconds too
  // early, and the smallest candidate of the window would keep it.
  if (timing->write_index <= 0) return;
  double bytesPerSecond = self.rate_ * static_cast<double>(self.frameBytes_);
  double now = static_cast<double>(pa_rtclock_now());
  // How far the server had come when it answered: frames it wrote into our buffer, plus what
  // the source still held, minus what a monitored sink had not yet played.
  double streamed = static_cast<double>(timing->write_index) * 1e6 / bytesPerSecond +
                    static_cast<double>(timing->source_usec) -
                    static_cast<double>(timing->sink_usec);
  self.clock_.add(now, now - static_cast<double>(timing->transport_usec) - streamed);
}

void PulseAudioInputEngine::stateChanged(pa_stream* stream, void* data) {
  auto& self = *static_cast<PulseAudioInputEngine*>(data);
  // `start` waits for the stream to become ready or fail.
  self.connection_->signal();
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  // Killed (its source went) or failed: the stream cannot go on.
  bool wasRunning = self.running_.exchange(false);
  self.clock_.reset();
  if (wasRunning) self.observers_.changed();
}

void PulseAudioInputEngine::suspended(pa_stream* stream, void* data) {
  auto& self = *static_cast<PulseAudioInputEngine*>(data);
  self.clock_.reset();
  self.framesBroken_ = true;
  if (pa_stream_is_suspended(stream) == 1) self.observers_.changed();
}

void PulseAudioInputEngine::onServerEvent(pa_subscription_event_type_t event, std::uint32_t index) {
  if (!stream_ || !running_) return;
  auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_context* context = pa_stream_get_context(stream_.get());
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // The server announces many changes this way; only a new default input concerns us.
    questions_.keep(PulseOperation(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto& self = *static_cast<PulseAudioInputEngine*>(data);
          if (!info || !self.stream_) return;
          std::string source = info->default_source_name ? info->default_source_name : "";
          if (source == self.defaultSource_) return;
          self.defaultSource_ = source;
          self.observers_.changed();
        },
        this)));
    return;
  }
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_CHANGE &&
      index == pa_stream_get_device_index(stream_.get())) {
    questions_.keep(PulseOperation(pa_context_get_source_info_by_index(
        context, index,
        [](pa_context*, const pa_source_info* info, int, void* data) {
          auto& self = *static_cast<PulseAudioInputEngine*>(data);
          if (!info || !self.stream_) return;
          const pa_sample_spec* streamFormat = pa_stream_get_sample_spec(self.stream_.get());
          if (streamFormat && (info->sample_spec.rate != streamFormat->rate ||
                               info->sample_spec.channels != streamFormat->channels))
            self.observers_.changed();
        },
        this)));
  }
}

}  // namespace vesmiro::platform::linux_backend
