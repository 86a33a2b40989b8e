#pragma once

#include "platform/audio_engine.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vesmiro::platform::linux_backend {

// A player of the output engine. The engine's loop thread pulls samples from it while it
// writes to the server, converting the buffer's rate to the output's by linear
// interpolation; the main thread schedules, starts and stops it. Both sides meet under the
// player's own short lock.
class PulsePlayerNode final : public AudioPlayerNode {
 public:
  // A buffer that was mixed to its end: its last frame's index in the output stream, and the
  // completion that runs once that frame was played out.
  struct Finished {
    std::int64_t endFrame = 0;
    std::uint64_t generation = 0;
    std::function<void()> playedBack;
    // Set by the engine, which knows the player as a shared object.
    std::weak_ptr<PulsePlayerNode> player;
  };

  void scheduleBuffer(std::shared_ptr<const AudioPcmBuffer> buffer, bool loop,
                      std::function<void()> playedBack) override;
  void play() override;
  void stop() override;
  [[nodiscard]] bool isPlaying() const override;
  void setVolume(float volume) override { volume_ = volume; }
  [[nodiscard]] float volume() const override { return volume_; }
  [[nodiscard]] bool isAttached() const override { return attached_; }

  void setAttached(bool attached) { attached_ = attached; }
  // Whether a completion of `generation` still counts: a stop in the meantime cancels it.
  [[nodiscard]] bool stillCurrent(std::uint64_t generation) const {
    return generation_ == generation;
  }

  // Loop thread. Adds the player's samples to `frames` interleaved stereo frames of `mix`,
  // whose first frame is frame `firstFrame` of the output stream at `outputRate`.
  void mixInto(float* mix, std::size_t frames, std::int64_t firstFrame, double outputRate,
               std::vector<Finished>& finished);

 private:
  struct Scheduled {
    std::shared_ptr<const AudioPcmBuffer> buffer;
    bool loop = false;
    std::function<void()> playedBack;
  };

  mutable std::mutex mutex_;
  std::deque<Scheduled> queue_;
  // Position in the front buffer, in its own frames.
  double position_ = 0;
  bool playing_ = false;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> attached_{false};
};

}  // namespace vesmiro::platform::linux_backend
