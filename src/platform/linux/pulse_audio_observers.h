#pragma once

#include "platform/audio_engine.h"
#include "platform/main_queue.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace vesmiro::platform::linux_backend {

// An engine's configuration-change observers. The loop thread only raises a flag and queues
// one message; a burst of server events (a device goes, the default moves, the stream is
// killed) therefore reaches the observers as one change, on the main thread, where they read
// the engine's new state themselves.
class PulseConfigurationObservers {
 public:
  explicit PulseConfigurationObservers(MainQueue& mainQueue)
      : mainQueue_(mainQueue), state_(std::make_shared<State>()) {}

  // Main thread.
  [[nodiscard]] AudioObserverId add(std::function<void()> changed) {
    auto id = state_->next++;
    state_->observers.emplace(id, std::move(changed));
    return id;
  }
  void remove(AudioObserverId id) { state_->observers.erase(id); }

  // Any thread. Messages already queued when the engine goes find nobody.
  void changed() {
    if (state_->pending.exchange(true)) return;
    mainQueue_.async([weak = std::weak_ptr(state_)] {
      auto state = weak.lock();
      if (!state) return;
      state->pending = false;
      auto current = state->observers;
      for (auto& [id, observer] : current)
        if (state->observers.contains(id)) observer();
    });
  }

 private:
  struct State {
    std::map<AudioObserverId, std::function<void()>> observers;
    AudioObserverId next = 1;
    std::atomic<bool> pending{false};
  };

  MainQueue& mainQueue_;
  std::shared_ptr<State> state_;
};

// What the input and the output engine answer alike: whether they run, and their observers.
// `Engine` is the platform interface the engine implements.
template <typename Engine>
class PulseEngineBase : public Engine {
 public:
  [[nodiscard]] bool isRunning() const override { return running_; }
  [[nodiscard]] AudioObserverId addConfigurationObserver(std::function<void()> changed) override {
    return observers_.add(std::move(changed));
  }
  void removeConfigurationObserver(AudioObserverId observer) override {
    observers_.remove(observer);
  }

 protected:
  explicit PulseEngineBase(MainQueue& mainQueue) : observers_(mainQueue) {}

  PulseConfigurationObservers observers_;
  std::atomic<bool> running_{false};
};

}  // namespace vesmiro::platform::linux_backend
