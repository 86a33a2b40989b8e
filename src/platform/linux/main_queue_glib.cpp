#include "platform/linux/main_queue_glib.h"

#include <glib.h>

#include <atomic>
#include <limits>
#include <memory>

namespace vesmiro::platform::linux_backend {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

// The source hands its work back when it goes, whether it ran or not.
void dropWork(gpointer data) { std::unique_ptr<Work> work(static_cast<Work*>(data)); }

// Attaching to a context is thread-safe and wakes its loop. Sources of equal priority are
// dispatched in the order they were attached, which keeps hand-overs in order; unlike
// g_main_context_invoke this never runs the work inside the caller, even on the main thread.
// `made` is a new source; the context holds it once attached, and our reference goes here.
void attach(GSource* made, Work work) {
  g_autoptr(GSource) source = made;
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, std::make_unique<Work>(std::move(work)).release(),
                        dropWork);
  g_source_attach(source, g_main_context_default());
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

// Our reference to an attached source; the source leaves its context when it goes.
struct DestroySource {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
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
    source_.reset(g_source_new(&wakeupFunctions, sizeof(WakeupSource)));
    reinterpret_cast<WakeupSource*>(source_.get())->state = &state_;
    g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
    g_source_attach(source_.get(), g_main_context_default());
  }
  GLibWakeup(const GLibWakeup&) = delete;
  GLibWakeup& operator=(const GLibWakeup&) = delete;

  void signal() override {
    if (!state_.pending.exchange(true, std::memory_order_acq_rel))
      g_main_context_wakeup(g_main_context_default());
  }

 private:
  WakeupState state_;
  // Declared after the state it points at, so it leaves the context first.
  std::unique_ptr<GSource, DestroySource> source_;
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
