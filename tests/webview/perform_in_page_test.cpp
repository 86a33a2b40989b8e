// performInPage against a real WebKit view under Xvfb: the readiness checks, the page's answers
// and the export intent's file, as the page's own script produces them.

#include "services/perform_in_page.h"
#include "main_loop.h"
#include "page_server.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/web_view_webkit.h"
#include "platform/testing/recording_system_log.h"
#include "services/intent_runner.h"
#include "support/temporary_folder.h"
#include "webkit_test_environment.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace vesmiro::testing {
namespace {

using nlohmann::json;
using services::PageAnswer;
using services::PagePatience;

constexpr const char* kPage = R"(<script>
  window.vesmiroIntent = async (action, params) => {
    await new Promise((resolve) => setTimeout(resolve, 1));
    switch (action) {
      case 'echo': return {ok: true, action, params};
      case 'leer': return {ok: 1};
      case 'nein': return {ok: false, message: 'Kein Raum offen.'};
      case 'zahl': return 17;
      case 'nichts': return undefined;
      case 'wirft': throw new Error('kaputt');
      case 'exportRoom': return {ok: true, text: JSON.stringify(params)};
    }
  };
</script>)";

class NavigationCounter final : public platform::WebViewClient {
 public:
  void scriptMessageReceived(const platform::ScriptMessage&) override {}
  void navigationFinished(const std::shared_ptr<platform::WebView>&) override { ++finished; }
  int finished = 0;
};

// Forwards to the real view and counts the readiness checks it is asked for.
class CountingWebView final : public platform::WebView {
 public:
  explicit CountingWebView(std::shared_ptr<platform::WebView> view) : view_(std::move(view)) {}
  void evaluateScript(const std::string& script) override { view_->evaluateScript(script); }
  [[nodiscard]] bool isLoading() const override { return view_->isLoading(); }
  void callAsyncFunction(const std::string& body, const FunctionArguments& arguments,
                         FunctionDone done) override {
    if (body.find("typeof window.vesmiroIntent") != std::string::npos) ++checks;
    view_->callAsyncFunction(body, arguments, std::move(done));
  }
  int checks = 0;

 private:
  std::shared_ptr<platform::WebView> view_;
};

class PerformInPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display: run under Xvfb"; }

  void TearDown() override {
    pageState_.currentWebView.reset();
    counting_.reset();
    view_.reset();
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    testing::spinMainLoop([] { return false; }, std::chrono::milliseconds(50));
  }

  // Opens `html` and makes it the current page once it has loaded.
  void openPage(const std::string& html) {
    server_ =
        std::make_unique<PageServer>(std::map<std::string, std::string>{{"/index.html", html}});
    view_ = environment_.makeWebView(
        platform::WebViewConfiguration{
            .url = "http://localhost:" + std::to_string(server_->port()) + "/index.html"},
        client_);
    window_ = gtk_window_new();
    gtk_window_set_child(
        GTK_WINDOW(window_),
        static_cast<platform::linux_backend::WebKitPageView*>(view_.get())->widget());
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(testing::spinMainLoop([&] { return client_.finished > 0; }))
        << "the page never loaded";
    counting_ = std::make_shared<CountingWebView>(view_);
    pageState_.currentWebView = counting_;
  }

  PageAnswer ask(services::PerformInPage& perform, const std::string& action,
                 services::PageParameters parameters = {}) {
    std::optional<PageAnswer> answer;
    perform(action, std::move(parameters), [&](PageAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(testing::spinMainLoop([&] { return answer.has_value(); }))
        << action << " never finished";
    return answer.value_or(support::fail("(keine Antwort)"));
  }

  testing::WebKitTestEnvironment test_;
  TemporaryFolder& folder_ = test_.folder;
  platform::testing::RecordingSystemLog& log_ = test_.log;
  platform::linux_backend::WebKitEnvironment& environment_ = test_.webKit;
  platform::linux_backend::GLibMainQueue mainQueue_;
  bridge::PageState pageState_;
  NavigationCounter client_;
  std::unique_ptr<PageServer> server_;
  std::shared_ptr<platform::WebView> view_;
  std::shared_ptr<CountingWebView> counting_;
  GtkWidget* window_ = nullptr;
};

TEST_F(PerformInPageTest, AReadyPageIsCalledAtOnceAndItsAnswersAreRead) {
  openPage(kPage);
  // A pause of a minute between checks: any wait at all would end the test by its time-out.
  services::PerformInPage perform(pageState_, mainQueue_,
                                  PagePatience{.checks = 100, .interval = std::chrono::minutes(1)});

  auto echoed = ask(perform, "echo", {{"id", "r1"}, {"name", "K\u00FCche \"1\""}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(json::parse(echoed->shown),
            (json{{"action", "echo"}, {"params", {{"id", "r1"}, {"name", "K\u00FCche \"1\""}}}}));
  EXPECT_EQ(counting_->checks, 1);

  struct Case {
    const char* action;
    std::string message;
  };
  const Case cases[] = {
      {"leer", "Das hat nicht geklappt."},
      {"nein", "Kein Raum offen."},
      {"zahl", "Vesmiro hat nicht geantwortet."},
      {"nichts", "Vesmiro hat nicht geantwortet."},
  };
  for (const auto& c : cases) {
    auto answer = ask(perform, c.action);
    ASSERT_FALSE(answer) << c.action;
    EXPECT_TRUE(answer.error().forUser()) << c.action;
    EXPECT_EQ(answer.error().text, c.message);
  }

  auto thrown = ask(perform, "wirft");
  ASSERT_FALSE(thrown);
  EXPECT_FALSE(thrown.error().forUser()) << "a script's error is for the log";
  EXPECT_NE(thrown.error().text.find("kaputt"), std::string::npos) << thrown.error().text;
}

TEST_F(PerformInPageTest, APageWithoutTheIntentFunctionFailsAfterAHundredChecks) {
  openPage("<p>Noch keine Anwendung</p>");
  services::PerformInPage perform(
      pageState_, mainQueue_,
      PagePatience{.checks = 100, .interval = std::chrono::milliseconds(2)});
  auto answer = ask(perform, "echo");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().forUser());
  EXPECT_EQ(answer.error().text, "Vesmiro ist noch nicht bereit. Bitte noch einmal versuchen.");
  EXPECT_EQ(counting_->checks, 100);
}

TEST_F(PerformInPageTest, AnExportWithoutANameBecomesVesmiroRaumJson) {
  openPage(kPage);
  services::PerformInPage perform(pageState_, mainQueue_);
  services::RoomsSummary summary;
  summary.rooms.push_back({.id = "r1", .name = "Studio", .done = 2, .total = 7});
  services::IntentRunner runner(perform, services::RoomQuery([&] { return summary; }), mainQueue_,
                                [](std::function<void()> work) { work(); });

  std::optional<services::IntentOutcome> outcome;
  runner.run(*services::findIntent("ExportRoomIntent"), {.room = "r1"},
             [&](services::IntentOutcome done) { outcome = std::move(done); });
  ASSERT_TRUE(testing::spinMainLoop([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome);
  ASSERT_TRUE((*outcome)->file);
  EXPECT_EQ((*outcome)->file->name, "Vesmiro Raum.json");
  EXPECT_EQ(json::parse((*outcome)->file->text), (json{{"id", "r1"}}));
}

}  // namespace
}  // namespace vesmiro::testing
