// The audio threads' side of the capture engine: what each input and output buffer adds to the
// recording. Each handler holds the one lock for its whole body, so a stop never sees half a
// buffer.

#include "audio/gap_filling.h"
#include "audio/level_meter.h"
#include "audio/native_capture.h"
#include "audio/stream_chunk.h"
#include "support/base64.h"

#include <algorithm>

namespace vesmiro::audio {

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
    if (nextHostSeconds_) {
      if (std::int64_t gap = gapFrames(start - *nextHostSeconds_, sampleRate_); gap > 0) {
        for (auto& channel : channels_) channel.insert(channel.end(), gap, 0.0f);
        inFrames_ += gap;
      }
    }
    nextHostSeconds_ = start + buffer.frameLength / sampleRate_;
  }

  ++buffersSinceRestart_;
  if (time.valid && inClock_.size() < kMaxClockPoints)
    inClock_.push_back({time.hostTime, inFrames_});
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
  while (streaming_ && recorded.size() - streamStart_ >= kStreamChunkSamples) {
    encodePcm16Chunk(std::span(recorded).subspan(streamStart_, kStreamChunkSamples), chunkScratch_,
                     chunkText_);
    reportLocked(
        {{"event", "capture"}, {"state", "chunk"}, {"data", chunkText_}, {"start", streamStart_}});
    streamStart_ += kStreamChunkSamples;
  }

  if (available == 0) return;
  BufferLevel level = measureLevel(buffer.channel(0));
  double now = deps_.wallClock();
  if (now - lastLevelAt_ <= kLevelIntervalSeconds) return;
  lastLevelAt_ = now;
  nlohmann::json event = {{"event", "capture"},
                          {"state", "level"},
                          {"peakDbfs", level.peakDbfs},
                          {"rmsDbfs", level.rmsDbfs},
                          {"seconds", static_cast<double>(recorded.size()) / sampleRate_}};
  auto end = static_cast<std::int64_t>(recorded.size());
  std::int64_t begin = livePreviewBegin(static_cast<std::int64_t>(liveIndex_), end, sampleRate_);
  if (begin < end) {
    chunkText_.clear();
    support::base64EncodeInto(
        std::as_bytes(std::span(recorded).subspan(static_cast<std::size_t>(begin),
                                                  static_cast<std::size_t>(end - begin))),
        chunkText_);
    event["live"] = chunkText_;
    event["liveRate"] = sampleRate_;
  }
  liveIndex_ = static_cast<std::size_t>(end);
  reportLocked(event);
}

void NativeCapture::handleOutputBuffer(const platform::AudioBufferView& buffer,
                                       const platform::AudioTime& time) {
  std::lock_guard guard(lock_);
  if (time.valid && outClock_.size() < kMaxClockPoints)
    outClock_.push_back({time.hostTime, outFrames_});
  outFrames_ += buffer.frameLength;
}

}  // namespace vesmiro::audio
