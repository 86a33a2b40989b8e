// How long a 60-second stereo recording at 48 kHz takes from the native send to the page's
// receipt in a real WebKit web view: splitting, the chunked scripts, and the page joining the
// pieces into one event. Run under Xvfb:
//   xvfb-run -a build/bench/recording_delivery_webview

#include "bridge/event_delivery.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/web_view_webkit.h"
#include "platform/testing/recording_system_log.h"
#include "support/worker_pool.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vesmiro;

// 60 s at 48,000 samples per second makes 2,880,000 samples per channel, or 11.52 MB of raw
// floats.
constexpr std::size_t kSamples = 60 * 48'000;
// Odd, so that index 5 / 2 = 2 of the sorted times is the exact median.
constexpr int kRounds = 5;

// The page posts 'bereit' only after it has defined window.vesmiroNative, so that first message
// means events can be taken. Each event is answered with the summed length of data and data2, so a
// reply needs both channels to be present in it.
constexpr const char* kPage =
    "data:text/html,<script>window.vesmiroNative=(e)=>webkit.messageHandlers.vesmiro."
    "postMessage(String(e.data.length+e.data2.length));"
    "webkit.messageHandlers.vesmiro.postMessage('bereit');</script>";

// Counts messages whatever their text: the first is the page's ready signal, and each later one
// answers an event.
struct Client final : platform::WebViewClient {
  int received = 0;
  void scriptMessageReceived(const platform::ScriptMessage&) override { ++received; }
  void navigationFinished(const std::shared_ptr<platform::WebView>&) override {}
};

// Each pass blocks until the GLib context has something to dispatch, and done() is tested between
// passes, so the condition has to be changed by work that this context runs.
void spinUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fputs("no display: run under xvfb-run\n", stderr);
    return 1;
  }
  auto folder =
      std::filesystem::temp_directory_path() / ("vesmiro-bench-" + std::to_string(::getpid()));
  platform::testing::RecordingSystemLog log;
  platform::linux_backend::WebKitEnvironment environment(
      {.data = folder / "data",
       .cache = folder / "cache",
       .extension = platform::linux_backend::webProcessExtensionFolder(
           std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
           "vesmiro")},
      log);
  Client client;
  auto view = environment.makeWebView({.url = kPage}, client);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window),
                       static_cast<platform::linux_backend::WebKitPageView*>(view.get())->widget());
  gtk_window_present(GTK_WINDOW(window));
  // Waiting for the ready message keeps the page load out of the first round's time.
  spinUntil([&] { return client.received > 0; });

  platform::linux_backend::GLibMainQueue mainQueue;
  bridge::PageState pageState;
  support::WorkerPool pool(1);
  bridge::EventDelivery delivery(mainQueue, pageState, pool);
  std::vector<std::vector<float>> channels(2, std::vector<float>(kSamples));
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < kSamples; ++i)
      channels[c][i] = std::sin(static_cast<float>(i) * 0.01f * static_cast<float>(c + 1));

  std::vector<double> milliseconds;
  for (int round = 0; round < kRounds; ++round) {
    // Read before the send, so the reply to this round is what raises the count above it.
    int before = client.received;
    // The clock starts before sendRecording, so the native splitting and script building count
    // too.
    auto start = std::chrono::steady_clock::now();
    delivery.sendRecording({{"event", "capture"}, {"state", "done"}}, channels, view);
    spinUntil([&] { return client.received > before; });
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("send to receipt of %zu samples x 2 channels: median %.0f ms (min %.0f, max %.0f)\n",
              kSamples, milliseconds[kRounds / 2], milliseconds.front(), milliseconds.back());
  gtk_window_destroy(GTK_WINDOW(window));
  std::filesystem::remove_all(folder);
  return 0;
}
