#include "platform/linux/main_queue_glib.h"

#include <glib.h>

#include <atomic>
#include <limits>

namespace vesmiro::platform::linux_backend {

namespace {

gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Attaching to a context is thread-safe and wakes its loop. Sources of equal priority are
// dispatched in the order they were attached, which keeps hand-overs in order; unlike
// g_main_context_invoke this never runs the work inside the caller, even on the main thread.
void attach(GSource* source, std::function<void()> work) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), deleteWork);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

struct WakeupState {
  std::atomic<bool> pending{false};
  std::function<void()> handler;
};

// A source that is ready exactly while a signal waits. Signalling only sets the flag and wakes
// the context, which writes to GLib's wake-up descriptor: no lock, no allocation.
struct WakeupSource {
  GSource source;
  WakeupState* state;
};

gboolean wakeupPending(GSource* source) {
  return reinterpret_cast<WakeupSource*>(source)->state->pending.load(std::memory_order_acquire);
}

gboolean prepareWakeup(GSource* source, gint* timeout) {
  *timeout = -1;
  return wakeupPending(source);
}

gboolean dispatchWakeup(GSource* source, GSourceFunc, gpointer) {
  WakeupState* state = reinterpret_cast<WakeupSource*>(source)->state;
  // Cleared before the handler runs, so a signal during the run brings another run.
  state->pending.store(false, std::memory_order_release);
  state->handler();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs wakeupFunctions = {
    .prepare = prepareWakeup,
    .check = wakeupPending,
    .dispatch = dispatchWakeup,
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

class GLibWakeup final : public MainQueueWakeup {
 public:
  explicit GLibWakeup(std::function<void()> handler) {
    state_.handler = std::move(handler);
    source_ = g_source_new(&wakeupFunctions, sizeof(WakeupSource));
    reinterpret_cast<WakeupSource*>(source_)->state = &state_;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_attach(source_, g_main_context_default());
  }
  ~GLibWakeup() override {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  GLibWakeup(const GLibWakeup&) = delete;
  GLibWakeup& operator=(const GLibWakeup&) = delete;

  void signal() override {
    if (!state_.pending.exchange(true, std::memory_order_acq_rel))
      g_main_context_wakeup(g_main_context_default());
  }

 private:
  WakeupState state_;
  GSource* source_ = nullptr;
};

}  // namespace

GLibMainQueue::GLibMainQueue() : mainThread_(std::this_thread::get_id()) {}

void GLibMainQueue::async(std::function<void()> work) {
  attach(g_idle_source_new(), std::move(work));
}

void GLibMainQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  if (delay.count() <= 0) return async(std::move(work));
  auto milliseconds = static_cast<guint>(
      std::min<std::chrono::milliseconds::rep>(delay.count(), std::numeric_limits<guint>::max()));
  attach(g_timeout_source_new(milliseconds), std::move(work));
}

std::unique_ptr<MainQueueWakeup> GLibMainQueue::makeWakeup(std::function<void()> handler) {
  return std::make_unique<GLibWakeup>(std::move(handler));
}

bool GLibMainQueue::isCurrent() const {
  return std::this_thread::get_id() == mainThread_ ||
         g_main_context_is_owner(g_main_context_default());
}

}  // namespace vesmiro::platform::linux_backend
