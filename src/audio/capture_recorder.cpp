// The audio threads' side of the capture engine: what each input and output buffer adds to the
// recording. In steady state they allocate nothing: the bridge's writers put the chunk and level
// events as text straight into the outbox's reused strings, and a prepared wake-up tells the
// main thread to send them.

#include "audio/capture_recorder.h"

#include "audio/gap_filling.h"
#include "audio/level_meter.h"
#include "audio/stream_chunk.h"
#include "bridge/capture_event_text.h"
#include "support/base64.h"

#include <algorithm>
#include <cmath>

namespace vesmiro::audio {

namespace {

// Room for an event's keys and numbers beside its Base64 text.
constexpr std::size_t kEventTextOverhead = 256;

}  // namespace

CaptureRecorder::CaptureRecorder(RecorderDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void CaptureRecorder::connect(std::unique_ptr<platform::MainQueueWakeup> wakeup,
                              std::function<void()> onLimit) {
  wakeup_ = std::move(wakeup);
  onLimit_ = std::move(onLimit);
}

void CaptureRecorder::begin(double sampleRate, std::size_t channels, bool stream) {
  std::lock_guard guard(lock_);
  sampleRate_ = sampleRate;
  channels_.assign(channels, {});
  for (auto& channel : channels_)
    channel.reserve(static_cast<std::size_t>(sampleRate * kReservedSeconds));
  streaming_ = stream;
  lastLevelAt_ = 0;
  streamStart_ = 0;
  liveIndex_ = 0;
  inFrames_ = 0;
  clockFrameShift_ = 0;
  outFrames_ = 0;
  nextHostSeconds_.reset();
  limitReached_ = false;
  // A level's preview covers the time since the last one, a little more when the audio thread
  // was late; a chunk is fixed. Longer texts grow their string once and keep it.
  std::size_t eventCapacity =
      kEventTextOverhead +
      std::max(
          support::base64EncodedSize(kStreamChunkSamples * 2),
          support::base64EncodedSize(
              static_cast<std::size_t>(sampleRate * kLevelIntervalSeconds * 2) * sizeof(float)));
  outbox_.prepare(kEventSlots, eventCapacity);
  sending_.reserve(kEventSlots);
  inClock_.clear();
  outClock_.clear();
  // Reserved once, so clock points never allocate on the audio threads.
  inClock_.reserve(kMaxClockPoints);
  outClock_.reserve(kMaxClockPoints);
}

void CaptureRecorder::startReporting(CaptureEvents::Target target) {
  std::lock_guard guard(lock_);
  reporting_ = true;
  reportTarget_ = std::move(target);
}

void CaptureRecorder::stopReporting() {
  {
    std::lock_guard guard(lock_);
    reporting_ = false;
    streaming_ = false;
  }
  sendQueued();
  std::lock_guard guard(lock_);
  reportTarget_.reset();
}

RecordedTake CaptureRecorder::finish() {
  std::lock_guard guard(lock_);
  RecordedTake take{.sampleRate = sampleRate_};
  take.clockPpm = clockOffsetPpm(estimateRate(inClock_, deps_.hostTimeToSeconds), sampleRate_,
                                 estimateRate(outClock_, deps_.hostTimeToSeconds), outRate_);
  inClock_.clear();
  outClock_.clear();
  take.channels.swap(channels_);
  return take;
}

void CaptureRecorder::report(const CaptureEvent& event) {
  {
    std::lock_guard guard(lock_);
    if (!reporting_) return;
    auto text = bridge::captureEventText(event);
    if (!text) return;
    outbox_.next() = std::move(*text);
  }
  // Through the queue even on the main thread, so the audio thread's earlier events go first.
  if (deps_.mainQueue.isCurrent())
    sendQueued();
  else
    wakeup_->signal();
}

void CaptureRecorder::queueLocked(const CaptureEvent& event) {
  if (!reporting_) return;
  auto text = bridge::captureEventText(event);
  if (!text) return;
  outbox_.next() = std::move(*text);
  wakeup_->signal();
}

void CaptureRecorder::sendQueued() {
  CaptureEvents::Target target;
  {
    std::lock_guard guard(lock_);
    if (outbox_.empty()) return;
    outbox_.takePending(sending_);
    target = reportTarget_;
  }
  for (const auto& text : sending_) deps_.events.sendSerialized(text, target);
  std::lock_guard guard(lock_);
  outbox_.giveBack(sending_);
}

void CaptureRecorder::handleInput(const platform::AudioBufferView& buffer,
                                  const platform::AudioTime& time) {
  std::lock_guard guard(lock_);
  if (channels_.empty() || !(sampleRate_ > 0)) return;

  if (static_cast<double>(channels_[0].size()) >= sampleRate_ * kMaximumRecordingSeconds) {
    if (limitReached_) return;
    limitReached_ = true;
    // Once per recording, so its allocations do not count against the steady state.
    queueLocked(CaptureLimitReached{.seconds = static_cast<int>(kMaximumRecordingSeconds)});
    if (onLimit_) onLimit_();
    return;
  }

  if (time.valid) {
    double start = deps_.hostTimeToSeconds(time.hostTime);
    if (nextHostSeconds_ && !time.contiguous) {
      if (std::int64_t gap = gapFrames(start - *nextHostSeconds_, sampleRate_); gap > 0) {
        for (auto& channel : channels_) channel.insert(channel.end(), gap, 0.0f);
        inFrames_ += gap;
      }
    } else if (nextHostSeconds_) {
      // No frame was lost, so a jump is the engine's clock estimate moving. The clock points
      // carry it as frames, as a filled gap would, or the rate estimate would read the step
      // as hundreds of ppm of drift (measured: −687 ppm on a loopback of one clock).
      if (double jump = start - *nextHostSeconds_; std::abs(jump) > kGapToleranceSeconds)
        clockFrameShift_ += static_cast<std::int64_t>(std::llround(jump * sampleRate_));
    }
    nextHostSeconds_ = start + buffer.frameLength / sampleRate_;
  }

  ++buffersSinceRestart_;
  if (time.valid && inClock_.size() < kMaxClockPoints)
    inClock_.push_back({time.hostTime, inFrames_ + clockFrameShift_});
  inFrames_ += buffer.frameLength;
  std::size_t available = std::min(buffer.channels.size(), channels_.size());
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    // An input that lost a channel mid-buffer still keeps both recorded channels aligned.
    if (c < available) {
      auto samples = buffer.channel(c);
      channels_[c].insert(channels_[c].end(), samples.begin(), samples.end());
    } else {
      channels_[c].insert(channels_[c].end(), buffer.frameLength, 0.0f);
    }
  }

  const std::vector<float>& recorded = channels_[0];
  while (streaming_ && reporting_ && recorded.size() - streamStart_ >= kStreamChunkSamples) {
    queueChunkLocked(std::span(recorded).subspan(streamStart_, kStreamChunkSamples), streamStart_);
    streamStart_ += kStreamChunkSamples;
  }

  if (available == 0 || !reporting_) return;
  BufferLevel level = measureLevel(buffer.channel(0));
  double now = deps_.wallClock();
  if (now - lastLevelAt_ <= kLevelIntervalSeconds) return;
  lastLevelAt_ = now;
  auto end = static_cast<std::int64_t>(recorded.size());
  std::int64_t begin = livePreviewBegin(static_cast<std::int64_t>(liveIndex_), end, sampleRate_);
  std::span<const float> preview;
  if (begin < end)
    preview = std::span(recorded).subspan(static_cast<std::size_t>(begin),
                                          static_cast<std::size_t>(end - begin));
  queueLevelLocked(level.peakDbfs, level.rmsDbfs,
                   static_cast<double>(recorded.size()) / sampleRate_, preview);
  liveIndex_ = static_cast<std::size_t>(end);
}

void CaptureRecorder::queueChunkLocked(std::span<const float> samples, std::size_t start) {
  bridge::appendChunkText({.samples = samples, .start = start}, chunkScratch_, outbox_.next());
  wakeup_->signal();
}

void CaptureRecorder::queueLevelLocked(double peakDbfs, double rmsDbfs, double seconds,
                                       std::span<const float> preview) {
  bridge::appendLevelText({.peakDbfs = peakDbfs,
                           .rmsDbfs = rmsDbfs,
                           .seconds = seconds,
                           .live = preview,
                           .liveRate = sampleRate_},
                          outbox_.next());
  wakeup_->signal();
}

void CaptureRecorder::handleOutput(const platform::AudioBufferView& buffer,
                                   const platform::AudioTime& time) {
  std::lock_guard guard(lock_);
  if (time.valid && outClock_.size() < kMaxClockPoints)
    outClock_.push_back({time.hostTime, outFrames_});
  outFrames_ += buffer.frameLength;
}

void CaptureRecorder::setOutputRate(double rate) {
  std::lock_guard guard(lock_);
  outRate_ = rate;
}

double CaptureRecorder::sampleRate() {
  std::lock_guard guard(lock_);
  return sampleRate_;
}

double CaptureRecorder::recordedSecondsLocked() const {
  double samples = channels_.empty() ? 0 : static_cast<double>(channels_[0].size());
  return samples / std::max(1.0, sampleRate_);
}

double CaptureRecorder::recordedSeconds() {
  std::lock_guard guard(lock_);
  return recordedSecondsLocked();
}

// The output's latency lies between starting a player and hearing it (tens of milliseconds), so
// the recorded length alone would place the signal early; the host time at which the output
// plays the first frame, set against the host time of the next recorded frame, places it where
// the input will hear it. Without either time only the recorded length is known.
double CaptureRecorder::offsetOfOutput(const platform::AudioTime& heard) {
  std::lock_guard guard(lock_);
  double recorded = recordedSecondsLocked();
  if (!heard.valid || !nextHostSeconds_ || !(sampleRate_ > 0)) return recorded;
  double ahead = deps_.hostTimeToSeconds(heard.hostTime) - *nextHostSeconds_;
  return std::max(0.0, recorded + ahead);
}

void CaptureRecorder::markRestart() {
  std::lock_guard guard(lock_);
  buffersSinceRestart_ = 0;
}

bool CaptureRecorder::receivedSinceRestart() {
  std::lock_guard guard(lock_);
  return buffersSinceRestart_ != 0;
}

}  // namespace vesmiro::audio
