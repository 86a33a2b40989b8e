#include "platform/linux/main_queue_glib.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesmiro::platform::linux_backend {
namespace {

// Runs the default context until nothing is ready, without blocking.
void runReady() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(GLibMainQueueWakeup, WakesABlockedLoopAndMergesSignals) {
  runReady();
  GLibMainQueue queue;
  std::atomic<int> runs{0};
  auto wakeup = queue.makeWakeup([&runs] { runs.fetch_add(1); });

  // A loop blocked in poll with no timeout returns only because the signal woke it; a watchdog
  // source turns a lost wake-up into a failure instead of a hang.
  bool watchdogFired = false;
  guint watchdog = g_timeout_add_seconds(
      5,
      [](gpointer fired) -> gboolean {
        *static_cast<bool*>(fired) = true;
        return G_SOURCE_REMOVE;
      },
      &watchdogFired);
  std::thread signaller([&wakeup] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wakeup->signal();
  });
  // Other sources of this process may wake the loop too; it blocks again until one of the two.
  while (runs.load() == 0 && !watchdogFired) g_main_context_iteration(nullptr, TRUE);
  signaller.join();
  EXPECT_FALSE(watchdogFired);
  EXPECT_EQ(runs.load(), 1);
  if (!watchdogFired) g_source_remove(watchdog);

  // Signals that come before the loop runs again merge into one run.
  std::thread burst([&wakeup] {
    for (int i = 0; i < 1000; ++i) wakeup->signal();
  });
  burst.join();
  runReady();
  EXPECT_EQ(runs.load(), 2);

  // A signal sent while the handler runs brings one more run, so nothing queued is missed.
  std::atomic<int> nested{0};
  std::unique_ptr<MainQueueWakeup> again;
  again = queue.makeWakeup([&] {
    if (nested.fetch_add(1) == 0) again->signal();
  });
  again->signal();
  runReady();
  EXPECT_EQ(nested.load(), 2);

  // A destroyed wake-up's pending signal runs nothing.
  wakeup->signal();
  wakeup.reset();
  runReady();
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend
