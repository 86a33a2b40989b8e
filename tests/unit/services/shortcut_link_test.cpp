/*
 * Checks shortcut links from the URL text to the call in the page and the alert after a failure.
 * Reading a link decides two things: whether it is taken at all, and which action it names. The
 * handler tests send links through the router or straight to the handler, play the page's answers
 * and look at the dialogs, the log and the count of links passed on.
 */
#include "services/shortcut_link.h"
#include "app/open_url_router.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace vesmiro::services {
namespace {

using nlohmann::json;
using platform::testing::ManualMainQueue;
using platform::testing::RecordingSystemLog;
using platform::testing::RecordingWebView;
using platform::testing::ScriptedDialogs;

// A taken link without an action is one the app recognises but drops, which differs from a link
// that is not taken and may go to another routine.
TEST(ReadShortcutLink, TakesKurzbefehlLinksAndPassesOnlyKnownActionsWithIdAndStep) {
  struct Case {
    const char* url;
    bool taken;
    std::optional<std::string> action;
    PageParameters parameters = {};
  };
  // An empty id is dropped for openRoom but kept for scan. Of a repeated id the last one counts,
  // "step" without a value becomes empty text, and x is left out. Not taken are links with no
  // "aktion", with broken percent encoding, or with another host or scheme.
  const Case cases[] = {
      {"vesmiroapp://kurzbefehl?aktion=openRoom&id=", true, "openRoom"},
      {"vesmiroapp://kurzbefehl?aktion=openRoom&id=r1&step=eq&x=1",
       true,
       "openRoom",
       {{"id", "r1"}, {"step", "eq"}}},
      {"vesmiroapp://kurzbefehl?aktion=scan&id=", true, "scan", {{"id", ""}}},
      {"vesmiroapp://kurzbefehl?aktion=home&step&id=a&id=b",
       true,
       "home",
       {{"id", "b"}, {"step", ""}}},
      {"vesmiroapp://kurzbefehl?aktion=newRoom&id=R%C3%A4ume",
       true,
       "newRoom",
       {{"id", "R\u00E4ume"}}},
      {"vesmiroapp://kurzbefehl?aktion=delete", true, std::nullopt},
      {"vesmiroapp://kurzbefehl?aktion=exportRoom&id=r1", true, std::nullopt},
      {"vesmiroapp://kurzbefehl?aktion", true, std::nullopt},
      {"vesmiroapp://kurzbefehl", false, std::nullopt},
      {"vesmiroapp://kurzbefehl?id=r1", false, std::nullopt},
      {"vesmiroapp://kurzbefehl?aktion=home&id=%zz", false, std::nullopt},
      {"vesmiroapp://scan?aktion=home", false, std::nullopt},
      {"https://kurzbefehl?aktion=home", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto link = readShortcutLink(c.url);
    ASSERT_EQ(link.has_value(), c.taken) << c.url;
    // A link that is not taken has nothing further to compare.
    if (!link) continue;
    EXPECT_EQ(link->action, c.action) << c.url;
    if (c.action) {
      EXPECT_EQ(link->parameters, c.parameters) << c.url;
    }
  }
}

// The handler is built from the members above it, and the router's functions use the handler and
// the counter through this fixture.
class ShortcutLinkHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { pageState_.currentWebView = view_; }

  // Answers the readiness check with "function" and then the action with `answer`.
  void pageAnswers(const support::Expected<std::string>& answer) {
    // A failed assertion here leaves this helper only; the test that called it carries on.
    ASSERT_TRUE(mainQueue_.runUntil([&] { return !view_->calls.empty(); }));
    auto ready = std::move(view_->calls.front());
    view_->calls.pop_front();
    ready.done(std::string("\"function\""));
    ASSERT_EQ(view_->calls.size(), 1u);
    auto action = std::move(view_->calls.front());
    view_->calls.pop_front();
    // Kept before the answer is given, so a test can inspect the arguments once the call has
    // finished.
    lastArguments_ = action.arguments;
    action.done(answer);
  }

  ManualMainQueue mainQueue_;
  bridge::PageState pageState_;
  ScriptedDialogs dialogs_;
  RecordingSystemLog log_;
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>();
  PerformInPage perform_{pageState_, mainQueue_};
  ShortcutLinkHandler handler_{perform_, pageState_, dialogs_, log_};
  int scanLinks_ = 0;
  // The first function may take a link; the second stands for the scan routine, which counts its
  // links and accepts them all.
  app::OpenURLRouter router_{[this](std::string_view url) { return handler_.handle(url); },
                             [this](std::string_view) { return ++scanLinks_, true; }};
  platform::WebView::FunctionArguments lastArguments_;
};

// The three links cover the three outcomes: run, taken but dropped, and passed on.
TEST_F(ShortcutLinkHandlerTest, RunsTheActionAndPassesUntakenLinksToTheScanRoutine) {
  router_.open("vesmiroapp://kurzbefehl?aktion=openRoom&id=");
  pageAnswers(std::string(R"({"ok":true})"));
  EXPECT_EQ(lastArguments_,
            (platform::WebView::FunctionArguments{{"action", "openRoom"}, {"paramsJson", "{}"}}));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(scanLinks_, 0);

  // "delete" is taken without being run, and the bare link has no action at all, so just the
  // latter raises the scan count to 1.
  router_.open("vesmiroapp://kurzbefehl?aktion=delete");
  router_.open("vesmiroapp://kurzbefehl");
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(view_->calls.empty()) << "a dropped action reached the page";
  EXPECT_EQ(scanLinks_, 1);
}

// The page's own text is shown when it gives one; the other failures get a fixed German sentence.
TEST_F(ShortcutLinkHandlerTest, ShowsWhyAnActionFailedInAnAlert) {
  struct Case {
    support::Expected<std::string> answer;
    std::string message;
    bool logged;
  };
  // "ok" must be a real boolean, so the text "true" counts as a failure without a message, and
  // null counts as no answer. A script error goes to the log, while the user sees a general
  // sentence.
  const Case cases[] = {
      {std::string(R"({"ok":false,"message":"Kein Raum offen."})"), "Kein Raum offen.", false},
      {std::string(R"({"ok":"true"})"), "Das hat nicht geklappt.", false},
      {std::string("null"), "Vesmiro hat nicht geantwortet.", false},
      {support::fail("TypeError: x is undefined"),
       "Vesmiro konnte das gerade nicht ausf\u00FChren.", true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, unlike the log, which gathers over all four and is checked once at
    // the end.
    dialogs_.shown.clear();
    ASSERT_TRUE(handler_.handle("vesmiroapp://kurzbefehl?aktion=lastMeasurement"));
    pageAnswers(c.answer);
    ASSERT_EQ(dialogs_.shown.size(), 1u) << c.message;
    EXPECT_EQ(dialogs_.shown[0].alert.message, c.message);
    EXPECT_EQ(dialogs_.shown[0].alert.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(dialogs_.shown[0].webView, view_.get());
  }
  // One line after four failures: the first three must not be logged.
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"Vesmiro Kurzbefehl: TypeError: x is undefined"});
}

TEST_F(ShortcutLinkHandlerTest, AFailureWithoutAWebViewShowsNothing) {
  // Three checks with no pause between them, so the handler gives up within runUntilIdle and the
  // test need not wait.
  PerformInPage impatient(pageState_, mainQueue_, PagePatience{.checks = 3, .interval = {}});
  ShortcutLinkHandler handler(impatient, pageState_, dialogs_, log_);
  pageState_.currentWebView.reset();
  // The link is still taken without a page; the failure comes later and finds no window for its
  // alert.
  ASSERT_TRUE(handler.handle("vesmiroapp://kurzbefehl?aktion=home"));
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(dialogs_.shown.empty());
}

}  // namespace
}  // namespace vesmiro::services
