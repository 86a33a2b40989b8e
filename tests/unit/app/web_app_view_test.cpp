#include "app/web_app_view.h"
#include "bridge/page_scripts.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_dialogs.h"
#include "support/page_bridge.h"

#include <gtest/gtest.h>

namespace vesmiro::app {
namespace {

using platform::testing::RecordingWebView;

struct FakeFactory : platform::WebViewFactory {
  std::vector<platform::WebViewConfiguration> made;
  std::shared_ptr<platform::WebView> makeWebView(const platform::WebViewConfiguration& c,
                                                 platform::WebViewClient&) override {
    made.push_back(c);
    return std::make_shared<RecordingWebView>();
  }
  void clearCaches(std::function<void()> done) override { done(); }
};

// Linux always has the sound server's watch available; a failing one exists on other systems
// and when the server is down, so the double answers as the test says.
struct FakeWatcher : platform::AudioDeviceWatcher {
  int installs = 0;
  bool succeed = false;
  std::function<void()> changed;
  void install(std::function<void()> onChange, std::function<void(bool)> installed) override {
    ++installs;
    changed = std::move(onChange);
    installed(succeed);
  }
};

class WebAppViewTest : public ::testing::Test {
 protected:
  WebAppView makeView(std::function<bool()> updater, std::optional<std::string> version) {
    return WebAppView(WebAppViewDependencies{
        .factory = factory_,
        .audioDevices = watcher_,
        .mainQueue = mainQueue_,
        .pageState = pageState_,
        .dispatch = dispatch_,
        .scanLinks = scanLinks_,
        .startUpdateDriver = std::move(updater),
        .shortVersion = std::move(version),
        .launchKey = std::string(64, 'a'),
        .authHost = "auth.test.invalid",
    });
  }

  FakeFactory factory_;
  FakeWatcher watcher_;
  platform::testing::ManualMainQueue mainQueue_;
  testing::PageBridge bridge_{mainQueue_};
  bridge::PageState& pageState_ = bridge_.pageState;
  bridge::ScriptMessageDispatch& dispatch_ = bridge_.dispatch;
  platform::testing::ScriptedDialogs dialogs_;
  bridge::ScanLinkOffer scanLinks_{pageState_, dialogs_, mainQueue_};
};

TEST_F(WebAppViewTest, ConfiguresTheViewWithTheScriptsTheAgentAndThePagePort) {
  auto view = makeView({}, "0.1.0");
  auto made = view.make("http://localhost:48765/index.html");
  ASSERT_EQ(factory_.made.size(), 1u);
  const auto& configuration = factory_.made[0];
  EXPECT_EQ(configuration.url, "http://localhost:48765/index.html");
  EXPECT_EQ(configuration.applicationNameForUserAgent, "VesmiroApp/0.1.0");
  // The descriptor carries the updater's state and the program's authentication host, the
  // wrapper the launch key, and both run only in the page's own origin. What the scripts do in
  // a real view the web view tests show.
  EXPECT_EQ(configuration.userScriptOrigin, "http://localhost:48765");
  EXPECT_EQ(
      configuration.userScripts,
      (std::vector<std::string>{
          bridge::restrictedToOrigin(bridge::deviceDescriptorScript(false, "auth.test.invalid"),
                                     "http://localhost:48765"),
          bridge::restrictedToOrigin(bridge::fetchWrapperScript(std::string(64, 'a')),
                                     "http://localhost:48765")}));
  EXPECT_EQ(pageState_.currentWebView.lock(), made);
  EXPECT_EQ(pageState_.pagePort, 48765);

  auto withUpdater = makeView([] { return true; }, std::nullopt);
  (void)withUpdater.make("http://localhost/diagnose.html");
  EXPECT_EQ(factory_.made[1].userScripts[0],
            bridge::restrictedToOrigin(bridge::deviceDescriptorScript(true, "auth.test.invalid"),
                                       "http://localhost"));
  EXPECT_EQ(factory_.made[1].applicationNameForUserAgent, "VesmiroApp/");
  EXPECT_EQ(pageState_.pagePort, std::nullopt);
}

TEST_F(WebAppViewTest, TheDeviceWatcherIsInstalledOnceAndRetriedAfterAFailure) {
  auto view = makeView({}, "1");
  auto first = view.make("http://localhost:1/");
  auto second = view.make("http://localhost:1/");
  EXPECT_EQ(watcher_.installs, 2) << "a failed watch is tried again with the next view";
  watcher_.succeed = true;
  auto third = view.make("http://localhost:1/");
  auto fourth = view.make("http://localhost:1/");
  EXPECT_EQ(watcher_.installs, 3);
  EXPECT_TRUE(view.audioDeviceWatcherInstalled());

  watcher_.changed();
  auto* current = static_cast<RecordingWebView*>(fourth.get());
  EXPECT_EQ(current->scripts,
            std::vector<std::string>{std::string(bridge::kAudioDevicesChangedScript)});
  EXPECT_TRUE(static_cast<RecordingWebView*>(third.get())->scripts.empty());

  // A finished navigation makes its view the current one.
  view.navigationFinished(third);
  watcher_.changed();
  EXPECT_EQ(static_cast<RecordingWebView*>(third.get())->scripts.size(), 1u);
}

}  // namespace
}  // namespace vesmiro::app
