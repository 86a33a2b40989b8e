#pragma once

#include "bridge/page_state.h"
#include "platform/main_queue.h"
#include "services/page_answer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vesmiro::services {

inline constexpr std::string_view kPageNotReadyText =
    "Vesmiro ist noch nicht bereit. Bitte noch einmal versuchen.";
inline constexpr std::string_view kPageGaveNoAnswerText = "Vesmiro hat nicht geantwortet.";
inline constexpr std::string_view kPageActionFailedText = "Das hat nicht geklappt.";

// How long to wait for the page: 100 checks 200 ms apart, about 20 seconds, which covers a cold
// start of the window and its server.
struct PagePatience {
  int checks = 100;
  std::chrono::milliseconds interval{200};
};

// Runs an action of the page's `window.vesmiroIntent` once the page has defined it, for the
// intents, shortcut links and notification actions. Main thread only.
// The parameters of a page action: every value the intents and links pass is a text.
using PageParameters = std::map<std::string, std::string, std::less<>>;

class PerformInPage {
 public:
  using Done = std::function<void(PageAnswer answer)>;

  PerformInPage(bridge::PageState& pageState, platform::MainQueue& mainQueue,
                PagePatience patience = PagePatience());
  ~PerformInPage();

  PerformInPage(const PerformInPage&) = delete;
  PerformInPage& operator=(const PerformInPage&) = delete;

  // Calls `window.vesmiroIntent(action, parameters)` in the current web view and hands the
  // answer object to `done` on the main thread: the object when its "ok" is true, otherwise an
  // failure with the page's message or a fixed text; a script error is passed on for the log.
  // Calls still waiting when this object goes end without calling `done`.
  void operator()(std::string action, PageParameters parameters, Done done);

 private:
  struct Call;
  void check(std::shared_ptr<Call> call);
  void notReady(std::shared_ptr<Call> call);
  void run(std::shared_ptr<Call> call, const std::shared_ptr<platform::WebView>& view);

  bridge::PageState& pageState_;
  platform::MainQueue& mainQueue_;
  PagePatience patience_;
  // Callbacks still queued hold this weakly, so they do nothing once this object is gone.
  std::shared_ptr<PerformInPage*> alive_;
};

// Reads the page's answer to an action as the intents define it.
[[nodiscard]] PageAnswer readPageAnswer(std::string_view answerJson);

}  // namespace vesmiro::services
