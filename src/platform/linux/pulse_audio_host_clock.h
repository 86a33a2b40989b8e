#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesmiro::platform::linux_backend {

// The host time of a stream's frame 0, estimated from the server's timing replies. Every reply
// gives a candidate (the time of the reply minus how far the stream had come); replies can
// only be late, never early, so the smallest candidate of the last two seconds is the best
// one. libpulse's own smoother and the arrival time of callbacks were both measured to be
// far worse (jumps of half a second; a drift of hundreds of ppm).
class PulseHostClock {
 public:
  static constexpr double kWindowMicroseconds = 2'000'000;
  // libpulse estimates a reply's transport time as half its round trip. On a busy machine a
  // request can wait long before it leaves while its answer comes back at once; that reply's
  // candidate then comes out early by up to half the wait, and the minimum would pick exactly
  // it. Replies with a longer round trip than this are therefore not used.
  static constexpr double kMaxTransportMicroseconds = 1000;
  // Replies come once per buffer (about 23 a second); a window twice that size never fills.
  static constexpr std::size_t kCapacity = 256;

  // `now` is the monotonic time of the reply, `candidate` the host time of frame 0 it implies,
  // both in microseconds.
  void add(double now, double candidate) {
    while (count_ > 0 && now - entries_[head_].now > kWindowMicroseconds) drop();
    if (count_ == kCapacity) drop();
    entries_[(head_ + count_) % kCapacity] = {now, candidate};
    ++count_;
  }

  // After a move, a suspend, an underflow or a failure the stream's timeline has shifted.
  void reset() { head_ = count_ = 0; }

  // Host time of frame 0 in microseconds, when there was a reply in the window.
  [[nodiscard]] std::optional<double> frameZero() const {
    if (count_ == 0) return std::nullopt;
    double best = entries_[head_].candidate;
    for (std::size_t i = 1; i < count_; ++i)
      if (auto value = entries_[(head_ + i) % kCapacity].candidate; value < best) best = value;
    return best;
  }

  // Host time in nanoseconds of stream frame `frame` at `rate`.
  [[nodiscard]] std::optional<std::uint64_t> hostTimeOf(std::int64_t frame, double rate) const {
    auto zero = frameZero();
    if (!zero || rate <= 0) return std::nullopt;
    double nanoseconds = *zero * 1000.0 + static_cast<double>(frame) * 1e9 / rate;
    if (nanoseconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(nanoseconds);
  }

 private:
  struct Entry {
    double now = 0;
    double candidate = 0;
  };
  void drop() {
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }

  std::array<Entry, kCapacity> entries_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vesmiro::platform::linux_backend
