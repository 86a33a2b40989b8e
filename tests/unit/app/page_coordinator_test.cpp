#include "app/page_coordinator.h"
#include "platform/testing/fake_workspace.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_dialogs.h"
#include "support/page_bridge.h"

#include <gtest/gtest.h>

namespace vesmiro::app {
namespace {

class PageCoordinatorTest : public ::testing::Test {
 protected:
  PageCoordinatorTest() { pageState_.pagePort = 48765; }

  platform::testing::ManualMainQueue mainQueue_;
  testing::PageBridge bridge_{mainQueue_};
  bridge::PageState& pageState_ = bridge_.pageState;
  bridge::ScriptMessageDispatch& dispatch_ = bridge_.dispatch;
  platform::testing::FakeWorkspace workspace_;
  platform::testing::ScriptedDialogs dialogs_;
  platform::testing::RecordingSystemLog log_;
  DownloadSaving downloads_{dialogs_, mainQueue_, log_};
  PageCoordinator coordinator_{PageCoordinatorDependencies{.pageState = pageState_,
                                                           .workspace = workspace_,
                                                           .dialogs = dialogs_,
                                                           .dispatch = dispatch_,
                                                           .downloads = downloads_,
                                                           .paymentHosts = {}}};
  std::shared_ptr<platform::WebView> view_ =
      std::make_shared<platform::testing::RecordingWebView>();
};

TEST_F(PageCoordinatorTest, OnlyTheApplicationsPageGetsTheMicrophoneAndNothingElse) {
  const std::string own = "http://localhost:48765/index.html";
  struct Case {
    const char* name;
    platform::MediaCaptureRequest request;
    bool granted;
  };
  const Case cases[] = {
      {"microphone", {.pageURL = own, .audio = true}, true},
      {"camera", {.pageURL = own, .video = true}, false},
      {"both", {.pageURL = own, .audio = true, .video = true}, false},
      {"screen", {.pageURL = own, .audio = true, .display = true}, false},
      {"other port", {.pageURL = "http://localhost:48766/", .audio = true}, false},
      {"blob page", {.pageURL = "blob:" + own, .audio = true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(coordinator_.allowMediaCapture(c.request), c.granted) << c.name;
}

TEST_F(PageCoordinatorTest, AnotherPagesDialogsGetTheNeutralAnswerAtOnce) {
  for (auto kind : {platform::ScriptDialogKind::alert, platform::ScriptDialogKind::confirm,
                    platform::ScriptDialogKind::prompt}) {
    std::optional<platform::ScriptDialogAnswer> answer;
    coordinator_.runScriptDialog(
        view_, platform::ScriptDialog{.kind = kind, .message = "?", .pageURL = "about:blank"},
        [&](platform::ScriptDialogAnswer given) { answer = given; });
    ASSERT_TRUE(answer) << static_cast<int>(kind);
    EXPECT_FALSE(answer->confirmed);
    EXPECT_FALSE(answer->text);
  }
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(dialogs_.prompts.empty());
}

TEST_F(PageCoordinatorTest, AddressesThatLeaveReachTheDefaultProgramOnce) {
  EXPECT_FALSE(coordinator_.allowNavigation({.url = "mailto:a@example.test", .userGesture = true}));
  EXPECT_FALSE(coordinator_.allowNavigation({.url = "data:text/html,x", .userGesture = true}));
  EXPECT_TRUE(coordinator_.allowNavigation({.url = "http://localhost:48765/zwei.html"}));
  EXPECT_EQ(workspace_.openedUrls(), std::vector<std::string>{"mailto:a@example.test"});
}

}  // namespace
}  // namespace vesmiro::app
