/*
 * Follows a sign-in that leaves through the user's browser and returns as a link. handle() takes a
 * decoded request, opens its URL and shows a sheet with a cancel button; the session then ends
 * through completeWith() or through the sheet, and at once if the browser does not start. One
 * session runs at a time, and a request that is refused gets its own reply under its own `id`. The
 * tests compare the complete list of replies, so a missing, doubled or misplaced one fails.
 */
#include "services/web_sign_in.h"

#include "bridge/event_delivery.h"
#include "bridge/page_request_coding.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_dialogs.h"
#include "support/captured_output.h"
#include "support/delivered_events.h"
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vesmiro::services {
namespace {

using nlohmann::json;

// The user's browser: it keeps the URLs it was asked to open, or refuses to start.
class BrowserWorkspace final : public platform::Workspace {
 public:
  // This override and the next two give fixed answers to fill the interface; what the tests look
  // at is openWithDefaultHandler().
  [[nodiscard]] bool isRunning(std::string_view) override { return false; }
  [[nodiscard]] std::optional<std::filesystem::path> applicationLocation(
      std::string_view) override {
    return std::nullopt;
  }
  void launchInBackground(const std::filesystem::path&) override {}
  [[nodiscard]] support::Expected<void> openWithDefaultHandler(std::string_view url) override {
    // A set failure returns before the URL is kept, so `opened` lists successful starts only.
    if (failure) return support::fail(*failure);
    opened.emplace_back(url);
    return {};
  }

  // Stays in force for each further call until a test resets it.
  std::optional<std::string> failure;
  std::vector<std::string> opened;
};

// Host and path match what the sign-in accepts, with the host equal to `authHost` in the fixture.
// Most refused requests below are this one with a single part changed.
constexpr const char* kAuthorizeURL =
    "https://auth.test.invalid/auth/v1/authorize?provider=apple&redirect_to=vesmiroapp://login";
// The token sits behind the `#`, so the link has to reach the page whole, fragment included.
constexpr const char* kCallbackURL = "vesmiroapp://login-callback#access_token=abc";

class WebSignInTest : public ::testing::Test {
 protected:
  std::vector<json> events() const { return vesmiro::testing::deliveredEvents(*view_); }
  std::string printed() { return output_.text(); }
  // Bodies written by hand in the tests leave out `action` and still decode; the decoder needs
  // `id`, `url` and `scheme` from here.
  static json request(std::string id, std::string url = kAuthorizeURL) {
    return {{"action", "webSignIn"}, {"id", id}, {"url", url}, {"scheme", "vesmiroapp"}};
  }

  platform::testing::ManualMainQueue mainQueue_;
  bridge::PageState pageState_;
  support::WorkerPool pool_{1};
  bridge::EventDelivery events_{mainQueue_, pageState_, pool_};
  std::shared_ptr<platform::testing::RecordingWebView> view_ =
      std::make_shared<platform::testing::RecordingWebView>();
  BrowserWorkspace browser_;
  platform::testing::ScriptedDialogs dialogs_;
  vesmiro::testing::CapturedOutput output_;
  // Declared last because it is handed the members above and must be destroyed before them.
  WebSignIn signIn_{WebSignInDependencies{.workspace = browser_,
                                          .dialogs = dialogs_,
                                          .events = events_,
                                          .authHost = "auth.test.invalid",
                                          .output = output_.file()}};
};

// A cancelled reply carries `cancelled` and no `reason`; a browser that fails gives the opposite
// pair.
const json kCancelled = {{"event", "webSignIn"}, {"id", "r"}, {"ok", false}, {"cancelled", true}};

TEST_F(WebSignInTest, RefusedRequestsAreCancelledWithoutOpeningTheBrowser) {
  // The near misses show that host and path are compared whole: `xauth.test.invalid` ends in the
  // accepted host, and a trailing slash already makes another path.
  const struct {
    const char* name;
    json body;
  } cases[] = {
      {"http", request("r", "http://auth.test.invalid/auth/v1/authorize?x=1")},
      {"another host", request("r", "https://evil.test.invalid/auth/v1/authorize")},
      {"a host that only ends alike", request("r", "https://xauth.test.invalid/auth/v1/authorize")},
      {"trailing slash", request("r", "https://auth.test.invalid/auth/v1/authorize/")},
      {"another path", request("r", "https://auth.test.invalid/auth/v1/token")},
      {"not a URL", request("r", "auth.test.invalid/auth/v1/authorize")},
      {"another scheme", json{{"id", "r"}, {"url", kAuthorizeURL}, {"scheme", "https"}}},
      {"no scheme", json{{"id", "r"}, {"url", kAuthorizeURL}}},
      {"url not a string", json{{"id", "r"}, {"url", 5}, {"scheme", "vesmiroapp"}}},
  };
  for (const auto& c : cases) {
    view_->scripts.clear();
    // Decoding does not reject a bad body by itself. A `url` that is a number still gives a
    // request whose `id` the reply can name.
    signIn_.handle(bridge::decodeWebSignInRequest(c.body), view_);
    EXPECT_EQ(events(), std::vector<json>{kCancelled}) << c.name;
    EXPECT_FALSE(signIn_.running()) << c.name;
  }
  // Checked once after the loop, so it covers all nine cases together.
  EXPECT_TRUE(browser_.opened.empty());
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(printed(), "") << "refused requests are not logged";
}

TEST_F(WebSignInTest, ACallbackCompletesTheOneRunningSession) {
  signIn_.handle(bridge::decodeWebSignInRequest(request("first")), view_);
  // Fatal checks here, because the lines below index the first sheet.
  ASSERT_EQ(browser_.opened, std::vector<std::string>{kAuthorizeURL});
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].alert.message, "Anmeldung im Browser …");
  EXPECT_EQ(dialogs_.shown[0].alert.buttons, std::vector<std::string>{"Abbrechen"});
  // The sheet belongs to the view that sent the request.
  EXPECT_EQ(dialogs_.shown[0].webView, view_.get());

  // A second request is refused at once and leaves the first running.
  signIn_.handle(bridge::decodeWebSignInRequest(request("second")), view_);
  // Still the one URL of the first request; the refusal comes before the browser is asked.
  EXPECT_EQ(browser_.opened.size(), 1u);
  EXPECT_TRUE(signIn_.running());

  // The program's own links keep their routes; other schemes are not callbacks.
  for (const char* url : {"vesmiroapp://kurzbefehl?aktion=messen", "vesmiroapp://scan?json=%7B%7D",
                          "vesmiroapp://scanner?u=x", "https://auth.test.invalid/callback"})
    EXPECT_FALSE(signIn_.completeWith(url)) << url;
  EXPECT_TRUE(signIn_.completeWith(kCallbackURL));
  EXPECT_FALSE(signIn_.running());
  EXPECT_FALSE(signIn_.completeWith(kCallbackURL)) << "without a session no link is taken";

  // The sheet answered after the session ended changes nothing.
  dialogs_.shown[0].answered(0);
  // `second` stands first because its refusal is immediate, while `first` is answered only by the
  // callback. The late sheet answer would show up as a third entry.
  EXPECT_EQ(events(),
            (std::vector<json>{
                {{"event", "webSignIn"}, {"id", "second"}, {"ok", false}, {"cancelled", true}},
                {{"event", "webSignIn"}, {"id", "first"}, {"ok", true}, {"url", kCallbackURL}},
            }));
}

TEST_F(WebSignInTest, CancelAndAFailedBrowserEndTheSession) {
  signIn_.handle(bridge::decodeWebSignInRequest(request("r")), view_);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // Index 0 is the single button, „Abbrechen“.
  dialogs_.shown[0].answered(0);
  EXPECT_FALSE(signIn_.running());
  EXPECT_FALSE(signIn_.completeWith(kCallbackURL)) << "a late callback finds no session";

  browser_.failure = "Kein Browser gefunden";
  signIn_.handle(bridge::decodeWebSignInRequest(request("r")), view_);
  EXPECT_FALSE(signIn_.running());
  // The one sheet is left over from the cancelled session. The browser is therefore tried first
  // and the sheet shown only after it has started.
  EXPECT_EQ(dialogs_.shown.size(), 1u) << "no sheet for a browser that did not start";
  EXPECT_EQ(printed(), "Mit Apple anmelden: Kein Browser gefunden\n");

  // Without `id` the reply carries an empty one; a new session may start after a failure.
  browser_.failure.reset();
  signIn_.handle(
      bridge::decodeWebSignInRequest(json{{"url", kAuthorizeURL}, {"scheme", "vesmiroapp"}}),
      view_);
  EXPECT_TRUE(signIn_.running());
  // An empty body is refused while the session from above is running, and with no `id` to repeat
  // the reply has an empty one.
  signIn_.handle(bridge::decodeWebSignInRequest(json::object()), view_);
  // Three entries for four requests: the session started without an `id` is still open and has
  // sent nothing yet.
  EXPECT_EQ(events(),
            (std::vector<json>{
                kCancelled,
                {{"event", "webSignIn"}, {"id", "r"}, {"ok", false}, {"reason", "failed"}},
                {{"event", "webSignIn"}, {"id", ""}, {"ok", false}, {"cancelled", true}},
            }));
}

}  // namespace
}  // namespace vesmiro::services
