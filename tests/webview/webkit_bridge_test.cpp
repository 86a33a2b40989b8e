// The bridge in a real WebKit web view under Xvfb: what the injected scripts do to the page's
// requests, what the web-process extension reports about the sending frame, and what a page
// receives of a recording.

#include "bridge/event_delivery.h"
#include "bridge/page_scripts.h"
#include "bridge/script_message_dispatch.h"
#include "main_loop.h"
#include "page_server.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/web_view_webkit.h"
#include "platform/testing/recording_system_log.h"
#include "support/temporary_folder.h"
#include "support/worker_pool.h"
#include "webkit_test_environment.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace vesmiro::testing {
namespace {

using nlohmann::json;

const std::string kKey(64, 'c');
using Pages = std::map<std::string, std::string>;

class RecordingClient final : public platform::WebViewClient {
 public:
  void scriptMessageReceived(const platform::ScriptMessage& message) override {
    messages.push_back(message);
  }
  void navigationFinished(const std::shared_ptr<platform::WebView>&) override { ++finished; }

  std::vector<platform::ScriptMessage> messages;
  int finished = 0;
};

class WebKitBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display: run under Xvfb"; }

  void TearDown() override {
    view_.reset();
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    testing::spinMainLoop([] { return false; }, std::chrono::milliseconds(50));
  }

  // With an origin, the scripts are restricted to it as the program restricts them.
  void open(const std::string& url, const std::string& origin = {},
            const std::string& authHost = "auth.test.invalid") {
    std::vector<std::string> scripts = {bridge::deviceDescriptorScript(false, authHost),
                                        bridge::fetchWrapperScript(kKey)};
    if (!origin.empty())
      for (auto& script : scripts) script = bridge::restrictedToOrigin(script, origin);
    view_ = environment_.makeWebView(
        platform::WebViewConfiguration{.url = url,
                                       .userScripts = scripts,
                                       .userScriptOrigin = origin,
                                       .applicationNameForUserAgent = "VesmiroApp/9.9"},
        client_);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(
        GTK_WINDOW(window_),
        static_cast<platform::linux_backend::WebKitPageView*>(view_.get())->widget());
    gtk_window_present(GTK_WINDOW(window_));
  }

  // The diagnosis strings the page posted, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const auto& message : client_.messages) {
      auto body = json::parse(message.bodyJson, nullptr, false);
      if (body.is_string()) texts.push_back(body.get<std::string>());
    }
    return texts;
  }

  testing::WebKitTestEnvironment test_;
  TemporaryFolder& folder_ = test_.folder;
  platform::testing::RecordingSystemLog& log_ = test_.log;
  platform::linux_backend::WebKitEnvironment& environment_ = test_.webKit;
  RecordingClient client_;
  std::shared_ptr<platform::WebView> view_;
  GtkWidget* window_ = nullptr;
};

bool carriesKey(const std::string& head) {
  return head.find("\r\nX-Vesmiro-Key: " + kKey) != std::string::npos ||
         head.find("\r\nx-vesmiro-key: " + kKey) != std::string::npos;
}

TEST_F(WebKitBridgeTest, TheFetchWrapperAddsTheKeyToSameOriginApiRequestsOnly) {
  PageServer server(Pages{{"/index.html", R"(<script>
    (async () => {
      const fremd = 'http://127.0.0.1:' + location.port + '/api/fremd';
      await fetch('/api/relativ');
      await fetch(location.origin + '/api/absolut');
      await fetch(new Request('/api/anfrage', {headers: {'X-Eigen': 'anfrage'}}));
      await fetch('/api/init', {headers: {'X-Eigen': 'init'}});
      await fetch('/andere');
      try { await fetch(fremd); } catch (e) {}
      webkit.messageHandlers.vesmiro.postMessage(navigator.userAgent);
    })();
  </script>)"}});
  open("http://localhost:" + std::to_string(server.port()) + "/index.html");
  ASSERT_TRUE(testing::spinMainLoop([&] { return !lines().empty(); })) << "the page never reported";
  EXPECT_TRUE(lines()[0].ends_with(" VesmiroApp/9.9")) << lines()[0];

  struct Case {
    const char* path;
    bool key;
    const char* ownHeader;
  };
  const Case cases[] = {
      {"/api/relativ", true, nullptr},   {"/api/absolut", true, nullptr},
      {"/api/anfrage", true, "anfrage"}, {"/api/init", true, "init"},
      {"/andere", false, nullptr},       {"/api/fremd", false, nullptr},
  };
  for (const auto& c : cases) {
    auto heads = server.headersFor(c.path);
    ASSERT_EQ(heads.size(), 1u) << c.path;
    EXPECT_EQ(carriesKey(heads[0]), c.key) << heads[0];
    if (c.ownHeader) {
      EXPECT_TRUE(heads[0].find(std::string("X-Eigen: ") + c.ownHeader) != std::string::npos ||
                  heads[0].find(std::string("x-eigen: ") + c.ownHeader) != std::string::npos)
          << heads[0];
    }
  }
}

TEST_F(WebKitBridgeTest, TheScriptsAndTheKeyReachOnlyDocumentsOfTheProgramsOrigin) {
  const std::string report =
      "<script>fetch('/api/probe').finally(()=>"
      "webkit.messageHandlers.vesmiro.postMessage(typeof window.vesmiroDevice))</script>";
  PageServer own(Pages{{"/index.html", report}});
  PageServer other(Pages{{"/index.html", report}});
  const std::string origin = "http://localhost:" + std::to_string(own.port());
  struct Case {
    std::string url;
    PageServer* server;
    bool scripts;
  };
  const Case cases[] = {
      {origin + "/index.html", &own, true},
      {"http://localhost:" + std::to_string(other.port()) + "/index.html", &other, false},
      {"http://127.0.0.1:" + std::to_string(own.port()) + "/index.html", &own, false},
  };
  for (const auto& c : cases) {
    client_.messages.clear();
    std::size_t probesBefore = c.server->headersFor("/api/probe").size();
    open(c.url, origin);
    ASSERT_TRUE(testing::spinMainLoop([&] { return !lines().empty(); })) << c.url;
    EXPECT_EQ(lines()[0], c.scripts ? "object" : "undefined") << c.url;
    auto probes = c.server->headersFor("/api/probe");
    ASSERT_EQ(probes.size(), probesBefore + 1) << c.url;
    EXPECT_EQ(carriesKey(probes.back()), c.scripts) << c.url;
    TearDown();
    window_ = nullptr;
  }
}

TEST_F(WebKitBridgeTest, ThePageReadsTheProgramsValuesExactlyAndHearsOfDeviceChanges) {
  PageServer server(Pages{{"/index.html", R"(<script>
    window.addEventListener('vesmiro-audio-devices',
      () => webkit.messageHandlers.vesmiro.postMessage('geraete'));
    webkit.messageHandlers.vesmiro.postMessage(JSON.stringify(window.vesmiroDevice));
  </script>)"}});
  // A host from the build settings with what could end a string literal or a script.
  const std::string host = "auth.test.invalid'\"\\\n</script>\u2028ä";
  const std::string origin = "http://localhost:" + std::to_string(server.port());
  open(origin + "/index.html", origin, host);
  ASSERT_TRUE(testing::spinMainLoop([&] { return client_.finished > 0 && !lines().empty(); }));
  const json descriptor = json::parse(lines()[0]);
  EXPECT_EQ(descriptor, json({{"platform", "linux"},
                              {"lidar", false},
                              {"scanner", false},
                              {"stream", true},
                              {"pcmLoop", true},
                              {"enginePlay", true},
                              {"webSignIn", true},
                              {"notifications", true},
                              {"updater", false},
                              {"authHost", host}}));

  view_->evaluateScript(std::string(bridge::kAudioDevicesChangedScript));
  ASSERT_TRUE(testing::spinMainLoop([&] { return lines().size() > 1; }));
  EXPECT_EQ(lines()[1], "geraete");
}

TEST_F(WebKitBridgeTest, MessagesCarryTheirFrameAndOriginAndOnlyTheTopFramePasses) {
  PageServer other(Pages{{"/kind.html",
                          "<script>webkit.messageHandlers.vesmiro.postMessage('fremd')"
                          "</script>"}});
  const std::string otherURL = "http://localhost:" + std::to_string(other.port()) + "/kind.html";
  PageServer server(Pages{
      {"/index.html",
       "<script>webkit.messageHandlers.vesmiro.postMessage('haupt')</script>"
       "<iframe src=\"/kind.html\"></iframe>"
       "<iframe srcdoc=\"<script>webkit.messageHandlers.vesmiro.postMessage('srcdoc')</script>\">"
       "</iframe>"
       "<iframe sandbox=\"allow-scripts\" srcdoc=\"<script>"
       "webkit.messageHandlers.vesmiro.postMessage('sandbox')</script>\"></iframe>"
       "<iframe src=\"" +
           otherURL + "\"></iframe>"},
      {"/kind.html",
       "<script>webkit.messageHandlers.vesmiro.postMessage('kind');"
       "parent.webkit.messageHandlers.vesmiro.postMessage('ueber-eltern')</script>"},
  });
  const std::string own = "http://localhost:" + std::to_string(server.port());
  open(own + "/index.html");
  ASSERT_TRUE(testing::spinMainLoop([&] { return client_.messages.size() >= 6; }))
      << client_.messages.size();
  testing::spinMainLoop([] { return false; }, std::chrono::milliseconds(200));

  struct Expected {
    bool mainFrame;
    std::string origin;
    bool passes;
  };
  const std::map<std::string, Expected> expected = {
      {"haupt", {true, own, true}},
      {"ueber-eltern", {true, own, true}},
      {"kind", {false, own, false}},
      {"srcdoc", {false, own, false}},
      {"sandbox", {false, "null", false}},
      {"fremd", {false, "http://localhost:" + std::to_string(other.port()), false}},
  };
  ASSERT_EQ(client_.messages.size(), expected.size());
  for (const auto& message : client_.messages) {
    std::string line = json::parse(message.bodyJson).get<std::string>();
    auto want = expected.find(line);
    ASSERT_NE(want, expected.end()) << line;
    EXPECT_EQ(message.mainFrame, want->second.mainFrame) << line;
    EXPECT_EQ(message.origin, want->second.origin) << line;
    EXPECT_EQ(bridge::isFromOwnPage(message, server.port()), want->second.passes) << line;
    EXPECT_EQ(message.webView.lock(), view_) << line;
  }
  EXPECT_TRUE(log_.lines().empty()) << "the extension did not load: " << log_.lines()[0];
}

// The samples of channel `c`: exact in 32-bit floats, so page and test compute the same values.
float sample(std::size_t i, std::size_t c) {
  return static_cast<float>((i * 7 + c * 13) % 2000) * 0.5f - 500.0f;
}

TEST_F(WebKitBridgeTest, ThePageReceivesExactlyTheSamplesSent) {
  PageServer server(Pages{{"/index.html", R"(<script>
    const wert = (i, c) => ((i * 7 + c * 13) % 2000) * 0.5 - 500;
    const pruefe = (text, c) => {
      const bytes = Uint8Array.from(atob(text), (z) => z.charCodeAt(0));
      const werte = new Float32Array(bytes.buffer);
      for (let i = 0; i < werte.length; i++) if (werte[i] !== wert(i, c)) return -1;
      return werte.length;
    };
    window.vesmiroNative = (e) => webkit.messageHandlers.vesmiro.postMessage(JSON.stringify({
      fall: e.fall, daten: 'data' in e ? pruefe(e.data, 0) : null,
      daten2: 'data2' in e ? pruefe(e.data2, 1) : null, rest: typeof window.__vesmiroTake }));
    webkit.messageHandlers.vesmiro.postMessage('bereit');
  </script>)"}});
  open("http://localhost:" + std::to_string(server.port()) + "/index.html");
  ASSERT_TRUE(testing::spinMainLoop([&] { return client_.finished > 0 && !lines().empty(); }));

  platform::linux_backend::GLibMainQueue mainQueue;
  bridge::PageState pageState;
  support::WorkerPool pool(1);
  bridge::EventDelivery delivery(mainQueue, pageState, pool);

  constexpr std::size_t kPiece = 196'608;
  struct Case {
    const char* name;
    std::size_t samples;
    std::size_t channels;
    json expected;
  };
  const Case cases[] = {
      {"inline", kPiece, 2, {{"daten", kPiece}, {"daten2", kPiece}}},
      {"pieces", kPiece + 1, 2, {{"daten", kPiece + 1}, {"daten2", kPiece + 1}}},
      {"one", kPiece * 2 + 3, 1, {{"daten", kPiece * 2 + 3}, {"daten2", nullptr}}},
      {"three", 5, 3, {{"daten", 5}, {"daten2", 5}}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<float>> channels(c.channels, std::vector<float>(c.samples));
    for (std::size_t ch = 0; ch < c.channels; ++ch)
      for (std::size_t i = 0; i < c.samples; ++i) channels[ch][i] = sample(i, ch);
    std::size_t before = lines().size();
    delivery.sendRecording({{"event", "capture"}, {"fall", c.name}}, std::move(channels), view_);
    ASSERT_TRUE(testing::spinMainLoop([&] { return lines().size() > before; })) << c.name;
    json report = json::parse(lines().back());
    json expected = c.expected;
    expected["fall"] = c.name;
    expected["rest"] = "undefined";
    EXPECT_EQ(report, expected) << c.name;
  }
}

TEST_F(WebKitBridgeTest, ClearingTheCachesKeepsLocalStorage) {
  PageServer server(Pages{{"/index.html", R"(<script>
    webkit.messageHandlers.vesmiro.postMessage('gespeichert:' + localStorage.getItem('raum'));
    localStorage.setItem('raum', 'wohnzimmer');
  </script>)"}});
  open("http://localhost:" + std::to_string(server.port()) + "/index.html");
  ASSERT_TRUE(testing::spinMainLoop([&] { return !lines().empty(); }));
  EXPECT_EQ(lines()[0], "gespeichert:null");

  bool cleared = false;
  environment_.clearCaches([&] { cleared = true; });
  ASSERT_TRUE(testing::spinMainLoop([&] { return cleared; }));
  view_->evaluateScript("location.reload()");
  ASSERT_TRUE(testing::spinMainLoop([&] { return lines().size() >= 2; }));
  EXPECT_EQ(lines()[1], "gespeichert:wohnzimmer");
}

// WebKit says nothing when it cannot load the extension; the program must.
TEST_F(WebKitBridgeTest, AMissingExtensionIsLoggedOnce) {
  platform::linux_backend::WebKitEnvironment withoutExtension(
      platform::linux_backend::WebKitFolders{.data = folder_.path() / "data2",
                                             .cache = folder_.path() / "cache2",
                                             .extension = folder_.path() / "leer"},
      log_);
  PageServer server(Pages{{"/index.html", "<p>ohne"}});
  view_ = withoutExtension.makeWebView(
      {.url = "http://localhost:" + std::to_string(server.port()) + "/index.html"}, client_);
  ASSERT_TRUE(testing::spinMainLoop([&] { return client_.finished > 0; }));
  view_->evaluateScript("location.reload()");
  ASSERT_TRUE(testing::spinMainLoop([&] { return client_.finished > 1; }));
  EXPECT_EQ(log_.lines().size(), 1u);
  view_.reset();
}

TEST(WebProcessExtensionFolder, IsFoundBesideTheProgramInTheBuildTree) {
  EXPECT_EQ(platform::linux_backend::webProcessExtensionFolder(VESMIRO_PROGRAM),
            std::filesystem::path(VESMIRO_EXTENSION_DIR));
}

}  // namespace
}  // namespace vesmiro::testing
