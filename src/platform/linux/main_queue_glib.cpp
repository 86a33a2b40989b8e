#include "platform/linux/main_queue_glib.h"

#include <glib.h>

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

bool GLibMainQueue::isCurrent() const {
  return std::this_thread::get_id() == mainThread_ ||
         g_main_context_is_owner(g_main_context_default());
}

}  // namespace vesmiro::platform::linux_backend
