/*
 * Queues sample buffers and mixes them, resampled and scaled by the volume, into the engine's
 * stereo output. scheduleBuffer appends, play lets the samples through, and mixInto consumes the
 * queue from the front, with position_ carrying over from one write to the next. A buffer mixed to
 * its end leaves the queue as a Finished entry, stamped with the generation that stop advances.
 */
#include "platform/linux/audio_engine_pulse_player.h"

#include <cmath>

namespace vesmiro::platform::linux_backend {

void PulsePlayerNode::scheduleBuffer(std::shared_ptr<const AudioPcmBuffer> buffer, bool loop,
                                     std::function<void()> playedBack) {
  // With empty buffers turned away here, mixInto can rely on at least one frame and a positive
  // rate.
  if (!buffer || buffer->frameLength() == 0 || buffer->sampleRate <= 0) return;
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(buffer), loop, std::move(playedBack)});
}

void PulsePlayerNode::play() {
  std::lock_guard lock(mutex_);
  playing_ = true;
}

void PulsePlayerNode::stop() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  position_ = 0;
  playing_ = false;
  // Entries already handed out as Finished carry the old number, so stillCurrent turns false for
  // them. Completions still in the queue went with the clear, without running.
  ++generation_;
}

bool PulsePlayerNode::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void PulsePlayerNode::mixInto(float* mix, std::size_t frames, std::int64_t firstFrame,
                              double outputRate, std::vector<Finished>& finished) {
  std::lock_guard lock(mutex_);
  if (!playing_ || !attached_) return;
  float gain = volume_;
  std::size_t frame = 0;
  while (frame < frames && !queue_.empty()) {
    const auto& front = queue_.front();
    const AudioPcmBuffer& buffer = *front.buffer;
    const auto length = buffer.frameLength();
    const float* left = buffer.channels[0].data();
    const float* right = buffer.channels.size() > 1 ? buffer.channels[1].data() : left;
    // Source frames per output frame: 24000 Hz into 48000 Hz gives 0.5, so every second output
    // frame is the mean of two neighbours.
    const double step = buffer.sampleRate / outputRate;
    for (; frame < frames; ++frame) {
      if (position_ >= static_cast<double>(length)) {
        if (!front.loop) break;
        position_ -= static_cast<double>(length);
      }
      auto index = static_cast<std::size_t>(position_);
      double fraction = position_ - static_cast<double>(index);
      // The frame after the last is the first again for a loop, silence otherwise.
      std::size_t next = index + 1 < length ? index + 1 : (front.loop ? 0 : index);
      float weight = static_cast<float>(fraction);
      float l = left[index] + (left[next] - left[index]) * weight;
      float r = right[index] + (right[next] - right[index]) * weight;
      mix[2 * frame] += l * gain;
      mix[2 * frame + 1] += r * gain;
      position_ += step;
    }
    // If firstFrame is 1000 and the last sample went to frame 9, frame is 10 here and the end
    // frame is 1009. The next buffer then continues in the same write.
    if (frame < frames || (!front.loop && position_ >= static_cast<double>(length))) {
      // The buffer ended inside this write (or exactly at its end): its last frame is the
      // one before `frame`.
      finished.push_back({firstFrame + static_cast<std::int64_t>(frame) - 1,
                          generation_,
                          std::move(queue_.front().playedBack),
                          {}});
      queue_.pop_front();
      position_ = 0;
    }
  }
}

}  // namespace vesmiro::platform::linux_backend
