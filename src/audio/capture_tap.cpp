// The audio threads' side of the capture engine: what each input and output buffer adds to the
// recording. Each handler holds the one lock for its whole body, so a stop never sees half a
// buffer. In steady state they allocate nothing: events are written as text into reused strings
// and a prepared wake-up tells the main thread to send them.

#include "audio/gap_filling.h"
#include "audio/level_meter.h"
#include "audio/native_capture.h"
#include "audio/stream_chunk.h"
#include "support/base64.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vesmiro::audio {

namespace {

// JSON numbers (RFC 8259 §6) in their shortest exact form; the values written here are always
// finite (levels bottom out at −240 dB).
template <typename Number>
void appendNumber(std::string& text, Number value) {
  std::array<char, 32> digits{};
  auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  text.append(digits.data(), written.ptr);
}

}  // namespace

void NativeCapture::handleInputBuffer(const platform::AudioBufferView& buffer,
                                      const platform::AudioTime& time) {
  std::lock_guard guard(lock_);
  if (channels_.empty() || !(sampleRate_ > 0)) return;

  if (static_cast<double>(channels_[0].size()) >= sampleRate_ * kMaximumRecordingSeconds) {
    if (limited_) return;
    limited_ = true;
    reportLocked({{"event", "capture"}, {"state", "limit"}, {"seconds", 600}});
    // The engine and the samples stay for the page's stop; only the input ends.
    deps_.mainQueue.async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || !self->engine_) return;
      self->engine_->removeTap();
      self->engine_->stop();
    });
    return;
  }

  if (time.valid) {
    double start = deps_.engines.hostTimeToSeconds(time.hostTime);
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

void NativeCapture::queueChunkLocked(std::span<const float> samples, std::size_t start) {
  std::string& text = outbox_.next();
  text += R"({"event":"capture","state":"chunk","data":")";
  encodePcm16Chunk(samples, chunkScratch_, text);
  text += R"(","start":)";
  appendNumber(text, start);
  text += '}';
  wakeup_->signal();
}

void NativeCapture::queueLevelLocked(double peakDbfs, double rmsDbfs, double seconds,
                                     std::span<const float> preview) {
  std::string& text = outbox_.next();
  text += R"({"event":"capture","state":"level","peakDbfs":)";
  appendNumber(text, peakDbfs);
  text += R"(,"rmsDbfs":)";
  appendNumber(text, rmsDbfs);
  text += R"(,"seconds":)";
  appendNumber(text, seconds);
  if (!preview.empty()) {
    text += R"(,"live":")";
    support::base64EncodeInto(std::as_bytes(preview), text);
    text += R"(","liveRate":)";
    appendNumber(text, sampleRate_);
  }
  text += '}';
  wakeup_->signal();
}

void NativeCapture::handleOutputBuffer(const platform::AudioBufferView& buffer,
                                       const platform::AudioTime& time) {
  std::lock_guard guard(lock_);
  if (time.valid && outClock_.size() < kMaxClockPoints)
    outClock_.push_back({time.hostTime, outFrames_});
  outFrames_ += buffer.frameLength;
}

}  // namespace vesmiro::audio
