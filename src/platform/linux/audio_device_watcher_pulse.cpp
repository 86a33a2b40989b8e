#include "platform/linux/audio_device_watcher_pulse.h"

#include "platform/linux/pulse_handles.h"
#include "support/failure.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <utility>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr const char* kApplicationName = "Vesmiro";
constexpr const char* kLoopThreadName = "vesmiro-pulse";
constexpr const char* kLogPrefix = "Vesmiro Audio: ";

std::string lastError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// A device list changes only when a sink or source comes or goes; "change" events are volume,
// port, state and property updates of devices that stay.
bool changesDeviceList(pa_subscription_event_type_t event) {
  auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
  return device && (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE);
}

}  // namespace

// What a connection's loop thread knows of the watcher: enough to queue a message for it on
// the main thread, stamped with the attempt it belongs to, so that messages of a connection
// that was replaced in the meantime are ignored.
struct PulseAudioDeviceWatcher::Relay {
  MainQueue& mainQueue;
  std::weak_ptr<PulseAudioDeviceWatcher*> watcher;
  std::uint64_t attempt;

  template <typename Step>
  void post(Step step) const {
    mainQueue.async([watcher = watcher, attempt = attempt, step = std::move(step)] {
      if (auto alive = watcher.lock()) step(**alive, attempt);
    });
  }
  void postFailure(std::string description) const {
    post([description = std::move(description)](PulseAudioDeviceWatcher& self, auto attempt) {
      self.onFailed(attempt, description);
    });
  }
};

// One context on one threaded main loop. The members are declared so that they go in the
// right order: the loop thread stops (destructor body), then the context is released while
// nothing else touches it, then the loop is freed, and the relay that every callback points
// at goes last.
class PulseAudioDeviceWatcher::Connection {
 public:
  [[nodiscard]] static support::Expected<std::unique_ptr<Connection>> open(
      Relay relay, const std::optional<std::string>& server) {
    std::unique_ptr<Connection> made(new Connection(std::move(relay)));
    made->loop_.reset(pa_threaded_mainloop_new());
    if (!made->loop_) return support::fail("no PulseAudio main loop");
    pa_threaded_mainloop_set_name(made->loop_.get(), kLoopThreadName);
    made->context_.reset(
        pa_context_new(pa_threaded_mainloop_get_api(made->loop_.get()), kApplicationName));
    if (!made->context_) return support::fail("no PulseAudio context");
    pa_context* context = made->context_.get();
    pa_context_set_state_callback(context, stateChanged, &made->relay_);
    // The loop thread does not run yet, so the context needs no lock here. A watcher must not
    // start a sound server of its own: without one there is nothing to watch.
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
      return support::fail(lastError(context));
    if (pa_threaded_mainloop_start(made->loop_.get()) < 0)
      return support::fail("the PulseAudio main loop did not start");
    return made;
  }

  ~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_.get());
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  explicit Connection(Relay relay) : relay_(std::move(relay)) {}

  // The callbacks below run on the loop thread with its lock held; they only queue messages.
  static void stateChanged(pa_context* context, void* data) {
    const auto& relay = *static_cast<const Relay*>(data);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(context, eventArrived, data);
        PulseOperation subscribing(
            pa_context_subscribe(context,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                     PA_SUBSCRIPTION_MASK_SINK),
                                 subscribed, data));
        if (!subscribing) relay.postFailure(lastError(context));
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        relay.postFailure(lastError(context));
        break;
      default:
        break;
    }
  }

  static void subscribed(pa_context* context, int success, void* data) {
    const auto& relay = *static_cast<const Relay*>(data);
    if (success == 0) {
      relay.postFailure("subscription refused: " + lastError(context));
      return;
    }
    relay.post([](PulseAudioDeviceWatcher& self, auto attempt) { self.onSubscribed(attempt); });
  }

  static void eventArrived(pa_context*, pa_subscription_event_type_t event, std::uint32_t,
                           void* data) {
    if (!changesDeviceList(event)) return;
    static_cast<const Relay*>(data)->post(
        [](PulseAudioDeviceWatcher& self, auto attempt) { self.onDeviceListChanged(attempt); });
  }

  Relay relay_;
  PulseMainloop loop_;
  PulseContext context_;
};

PulseAudioDeviceWatcher::PulseAudioDeviceWatcher(MainQueue& mainQueue, SystemLog& log,
                                                 std::optional<std::string> server)
    : mainQueue_(mainQueue),
      log_(log),
      server_(std::move(server)),
      self_(std::make_shared<PulseAudioDeviceWatcher*>(this)) {}

// The connection goes first: its loop thread may be queueing a message right now, and those
// that are queued already find `self_` gone.
PulseAudioDeviceWatcher::~PulseAudioDeviceWatcher() { connection_.reset(); }

void PulseAudioDeviceWatcher::install(std::function<void()> changed,
                                      std::function<void(bool)> installed) {
  if (phase_ == Phase::connecting && installed_)
    mainQueue_.async([superseded = std::move(installed_)] { superseded(false); });
  connection_.reset();
  phase_ = Phase::connecting;
  changed_ = std::move(changed);
  installed_ = std::move(installed);
  Relay relay{mainQueue_, self_, ++attempt_};
  auto opened = Connection::open(relay, server_);
  if (!opened) {
    // Reported like a later failure, so `installed` never runs inside this call.
    relay.postFailure(std::move(opened.error().text));
    return;
  }
  connection_ = std::move(*opened);
}

void PulseAudioDeviceWatcher::onSubscribed(std::uint64_t attempt) {
  if (attempt != attempt_ || phase_ != Phase::connecting) return;
  phase_ = Phase::watching;
  if (auto installed = std::exchange(installed_, nullptr)) installed(true);
}

void PulseAudioDeviceWatcher::onDeviceListChanged(std::uint64_t attempt) {
  if (attempt != attempt_ || phase_ != Phase::watching || !changed_) return;
  // A copy, because `changed` may install again and so replace the stored one while it runs.
  auto changed = changed_;
  changed();
}

void PulseAudioDeviceWatcher::onFailed(std::uint64_t attempt, const std::string& description) {
  if (attempt != attempt_ || phase_ == Phase::idle) return;
  bool wasWatching = phase_ == Phase::watching;
  // Everything goes, so that a later install starts from nothing.
  connection_.reset();
  phase_ = Phase::idle;
  changed_ = nullptr;
  log_.write(std::string(kLogPrefix) +
             (wasWatching ? "the audio device watch ended: " : "cannot watch audio devices: ") +
             description);
  if (auto installed = std::exchange(installed_, nullptr)) installed(false);
}

}  // namespace vesmiro::platform::linux_backend
