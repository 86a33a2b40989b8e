#pragma once

#include "platform/audio_engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesmiro::platform::linux_backend {

// Carries an engine's audio from the loop thread to the layer above. libpulse runs its
// callbacks with the loop's lock held, and the layer above takes its own locks in its tap;
// calling it from there would chain the two locks. So the loop thread only re-blocks the
// server's fragments (2047 frames on PulseAudio, 2048 on PipeWire, whatever a write asks for)
// into whole buffers, de-interleaves them into a fixed pool and wakes this engine's own audio
// thread, which calls the tap and the players' completions without any backend lock.
//
// The pool is allocated once per format, so steady operation allocates nothing.
class PulseDelivery {
 public:
  // Buffers waiting for the tap; about 2.7 s at 48 kHz. A tap slower than that loses the
  // oldest-pending buffer, which its gap filling then covers.
  static constexpr std::size_t kPoolBuffers = 64;

  PulseDelivery();
  ~PulseDelivery();
  PulseDelivery(const PulseDelivery&) = delete;
  PulseDelivery& operator=(const PulseDelivery&) = delete;

  // Main thread, with no stream delivering: sets the format of the buffers and forgets any
  // partial buffer.
  void configure(std::uint32_t channels, std::uint32_t bufferFrames);
  // Any thread. Replaces the tap; after it returns the old one runs no more.
  void setTap(AudioTapHandler handler);
  // Any thread but the audio thread. Returns once no tap call is under way.
  void awaitTapCall() { std::lock_guard tapLock(tapMutex_); }
  // Any thread. Forgets every buffer and completion not yet handed on.
  void discardPending();

  // Loop thread. Appends interleaved frames (or silence when `data` is null); `timeOf` gives
  // the time of a completed buffer from its first frame's index in the stream.
  template <typename TimeOf>
  void append(const float* data, std::size_t frames, TimeOf timeOf) {
    while (frames > 0 && bufferFrames_ > 0) {
      std::size_t room = bufferFrames_ - pendingFrames_;
      std::size_t taken = frames < room ? frames : room;
      float* target = pending_.data() + pendingFrames_ * channels_;
      if (data) {
        std::copy(data, data + taken * channels_, target);
        data += taken * channels_;
      } else {
        std::fill(target, target + taken * channels_, 0.0f);
      }
      pendingFrames_ += taken;
      frames -= taken;
      if (pendingFrames_ == bufferFrames_) {
        publish(timeOf(streamFrame_));
        streamFrame_ += static_cast<std::int64_t>(bufferFrames_);
        pendingFrames_ = 0;
      }
    }
  }
  // Loop thread. Runs `completion` on the audio thread after the buffers published before it.
  void postCompletion(std::function<void()> completion);

 private:
  struct Slot {
    std::vector<float> samples;
    std::vector<const float*> pointers;
    AudioTime time;
  };
  void publish(AudioTime time);
  void run();

  // Loop-thread side of the re-blocking.
  std::uint32_t channels_ = 0;
  std::uint32_t bufferFrames_ = 0;
  std::vector<float> pending_;
  std::size_t pendingFrames_ = 0;
  std::int64_t streamFrame_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  // A ring: `count_` buffers wait from `head_` on; the slot just before `head_` may still be
  // in the tap's hands, so the producer never fills more than all but one.
  std::vector<Slot> pool_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::deque<std::function<void()>> completions_;
  bool quitting_ = false;
  // Set while a pool buffer is in the tap's hands.
  bool delivering_ = false;
  std::condition_variable idle_;

  // Held while the tap runs, so replacing it waits for a call in progress.
  std::mutex tapMutex_;
  AudioTapHandler tap_;

  std::thread thread_;
};

}  // namespace vesmiro::platform::linux_backend
