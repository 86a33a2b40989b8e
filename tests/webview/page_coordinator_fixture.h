#pragma once

// The application's page coordinator in a real WebKit web view, with the desktop's default
// programs and the native dialogs replaced by doubles that record what reaches them.

#include "app/download_saving.h"
#include "app/page_coordinator.h"
#include "bridge/script_message_dispatch.h"
#include "main_loop.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/web_view_webkit.h"
#include "platform/testing/fake_workspace.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/scripted_dialogs.h"
#include "support/page_bridge.h"
#include "support/temporary_folder.h"
#include "webkit_test_environment.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <string>

namespace vesmiro::testing {

// Hands the page's messages to the real dispatch, as the application does, and counts the
// finished loads.
class ForwardingClient final : public platform::WebViewClient {
 public:
  explicit ForwardingClient(bridge::ScriptMessageDispatch& dispatch) : dispatch_(dispatch) {}
  void scriptMessageReceived(const platform::ScriptMessage& message) override {
    dispatch_.dispatch(message);
  }
  void navigationFinished(const std::shared_ptr<platform::WebView>&) override { ++finished; }
  int finished = 0;

 private:
  bridge::ScriptMessageDispatch& dispatch_;
};

// The capture engine's side of the bridge: it records what it was asked. The engine itself
// needs a microphone the page measures with, which WebKit's mock devices do not feed.
class RecordingCapture final : public bridge::CaptureService {
 public:
  [[nodiscard]] bool holdsInputEngine() const override { return running; }
  void chooseOutput(const std::string&, bool) override {}
  void start(const std::string&, bool, bool, bridge::WeakWebView) override { running = true; }
  void play(const audio::PlaybackRequest&,
            std::function<void(const audio::CaptureEvent&)>) override {}
  void fade(bridge::WeakWebView) override {}
  void stop(bool discard, bridge::WeakWebView) override {
    running = false;
    stops.push_back(discard);
  }
  bool running = false;
  std::vector<bool> stops;
};

class PageCoordinatorFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display: run under Xvfb"; }

  void TearDown() override {
    pageState_.currentWebView.reset();
    view_.reset();
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    testing::spinMainLoop([] { return false; }, std::chrono::milliseconds(50));
  }

  // Opens `url` as the application's page (its port is the page port) and waits for the load.
  void open(const std::string& url, std::uint16_t pagePort) {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    view_.reset();
    pageState_.pagePort = pagePort;
    client_.finished = 0;
    view_ = environment_.makeWebView(
        platform::WebViewConfiguration{.url = url, .delegate = &coordinator_}, client_);
    pageState_.currentWebView = view_;
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window_), widget());
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(testing::spinMainLoop([&] { return client_.finished > 0; })) << url;
  }

  [[nodiscard]] GtkWidget* widget() const {
    return static_cast<platform::linux_backend::WebKitPageView*>(view_.get())->widget();
  }
  [[nodiscard]] std::string uri() const {
    const char* text = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget()));
    return text != nullptr ? text : "";
  }
  [[nodiscard]] std::string title() const {
    const char* text = webkit_web_view_get_title(WEBKIT_WEB_VIEW(widget()));
    return text != nullptr ? text : "";
  }
  // Runs `script` as the engine's API does, which counts as the user's own action.
  void run(const std::string& script) { view_->evaluateScript(script); }
  // Waits for the page to show `expected` as its title.
  bool titleBecomes(const std::string& expected) {
    return testing::spinMainLoop([&] { return title() == expected; }, std::chrono::seconds(10));
  }

  testing::WebKitTestEnvironment test_;
  TemporaryFolder& folder_ = test_.folder;
  platform::testing::RecordingSystemLog& log_ = test_.log;
  platform::linux_backend::WebKitEnvironment& environment_ = test_.webKit;
  platform::linux_backend::GLibMainQueue mainQueue_;
  RecordingCapture capture_;
  testing::PageBridge bridge_{mainQueue_, bridge::PageServices{.capture = &capture_}};
  bridge::PageState& pageState_ = bridge_.pageState;
  bridge::ScriptMessageDispatch& dispatch_ = bridge_.dispatch;
  platform::testing::FakeWorkspace workspace_;
  platform::testing::ScriptedDialogs dialogs_;
  TemporaryFolder downloadsFolder_;
  app::DownloadSaving downloads_{dialogs_, mainQueue_, log_, downloadsFolder_.path()};
  app::PageCoordinator coordinator_{app::PageCoordinatorDependencies{
      .pageState = pageState_,
      .workspace = workspace_,
      .dialogs = dialogs_,
      .dispatch = dispatch_,
      .downloads = downloads_,
      // Loopback stands in for the provider, so its frame's connection stays on this machine.
      .paymentHosts = {.mainDomain = "127.0.0.1", .networkDomain = "zahlnetz.test"}}};
  ForwardingClient client_{dispatch_};
  std::shared_ptr<platform::WebView> view_;
  GtkWidget* window_ = nullptr;
};

}  // namespace vesmiro::testing
