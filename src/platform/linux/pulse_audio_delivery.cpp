/*
 * Hands whole audio buffers to a tap on a thread of its own. publish copies the interleaved
 * pending_ into a ring slot, one channel after another, and wakes run, which serves waiting
 * buffers first and completions once no buffer is left. mutex_ guards the ring, the completions
 * and the flags and is released around calls to the tap and the completions; tapMutex_ guards the
 * tap itself. configure must come before the first buffer, as the pool is empty until then.
 */
#include "platform/linux/pulse_audio_delivery.h"

namespace vesmiro::platform::linux_backend {

// thread_ is the last member, so the mutexes and the ring exist before run starts using them.
PulseDelivery::PulseDelivery() : thread_([this] { run(); }) {}

PulseDelivery::~PulseDelivery() {
  {
    std::lock_guard lock(mutex_);
    // run checks this flag before anything else, so buffers and completions still waiting are
    // dropped; join then waits out a call in progress.
    quitting_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PulseDelivery::configure(std::uint32_t channels, std::uint32_t bufferFrames) {
  std::unique_lock lock(mutex_);
  // The pool may be replaced below: no buffer of it may be in the tap's hands.
  idle_.wait(lock, [this] { return !delivering_; });
  pendingFrames_ = 0;
  streamFrame_ = 0;
  head_ = count_ = 0;
  completions_.clear();
  // The same format keeps the pool, so a restart allocates nothing; the counters above are cleared
  // either way.
  if (channels == channels_ && bufferFrames == bufferFrames_) return;
  channels_ = channels;
  bufferFrames_ = bufferFrames;
  pending_.assign(static_cast<std::size_t>(channels) * bufferFrames, 0.0f);
  pool_.assign(kPoolBuffers, Slot{});
  for (auto& slot : pool_) {
    // The pointers lead into samples, which must not be resized after this. With 2 channels of 512
    // frames they point at samples 0 and 512.
    slot.samples.assign(static_cast<std::size_t>(channels) * bufferFrames, 0.0f);
    for (std::uint32_t channel = 0; channel < channels; ++channel)
      slot.pointers.push_back(slot.samples.data() +
                              static_cast<std::size_t>(channel) * bufferFrames);
  }
}

void PulseDelivery::setTap(AudioTapHandler handler) {
  std::lock_guard tapLock(tapMutex_);
  tap_ = std::move(handler);
}

// A partial buffer in pending_ stays, and a tap call already under way is not waited for.
void PulseDelivery::discardPending() {
  std::lock_guard lock(mutex_);
  head_ = count_ = 0;
  completions_.clear();
}

void PulseDelivery::postCompletion(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    completions_.push_back(std::move(completion));
  }
  wake_.notify_one();
}

void PulseDelivery::publish(AudioTime time) {
  {
    std::lock_guard lock(mutex_);
    if (pool_.empty()) return;
    if (count_ + 1 >= pool_.size()) {
      head_ = (head_ + 1) % pool_.size();
      --count_;
      // The tap falls behind and loses the oldest buffer; what follows is no longer contiguous.
      if (count_ > 0)
        pool_[head_].time.contiguous = false;
      else
        time.contiguous = false;
    }
    auto& slot = pool_[(head_ + count_) % pool_.size()];
    // De-interleaving here keeps the copy under the short ring lock only; a stereo buffer
    // takes a few microseconds.
    for (std::uint32_t channel = 0; channel < channels_; ++channel) {
      // With 2 channels and 512 frames, frame 3 of channel 1 is read from pending_[7] and written
      // to samples[515].
      float* target = slot.samples.data() + static_cast<std::size_t>(channel) * bufferFrames_;
      const float* source = pending_.data() + channel;
      for (std::uint32_t frame = 0; frame < bufferFrames_; ++frame)
        target[frame] = source[static_cast<std::size_t>(frame) * channels_];
    }
    slot.time = time;
    ++count_;
  }
  wake_.notify_one();
}

void PulseDelivery::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quitting_ || count_ > 0 || !completions_.empty(); });
    if (quitting_) return;
    if (count_ > 0) {
      std::size_t index = head_;
      head_ = (head_ + 1) % pool_.size();
      --count_;
      const Slot& slot = pool_[index];
      AudioBufferView view{std::span<const float* const>(slot.pointers), bufferFrames_};
      AudioTime time = slot.time;
      // Set before the lock is released, so configure cannot replace the pool while the view
      // points into it.
      delivering_ = true;
      lock.unlock();
      {
        std::lock_guard tapLock(tapMutex_);
        // The tap must not call setTap, which takes the mutex this thread already holds.
        if (tap_) tap_(view, time);
      }
      lock.lock();
      delivering_ = false;
      idle_.notify_all();
      continue;
    }
    // Moved out and called without the lock, so a completion may itself call postCompletion.
    auto completion = std::move(completions_.front());
    completions_.pop_front();
    lock.unlock();
    completion();
    lock.lock();
  }
}

}  // namespace vesmiro::platform::linux_backend
