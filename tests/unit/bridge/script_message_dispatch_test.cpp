#include "bridge/script_message_dispatch.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "support/delivered_events.h"
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vesmiro::bridge {
namespace {

using nlohmann::json;
using platform::testing::ManualMainQueue;
using platform::testing::RecordingWebView;

// Each double notes which action reached it; the dispatch's choices are what is under test.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
};

struct FakeSummary : RoomSummaryService {
  Calls& calls;
  explicit FakeSummary(Calls& c) : calls(c) {}
  void storeSummary(const json& summary) override { calls.add("store " + summary.dump()); }
  void refreshConsumers() override { calls.add("refresh"); }
};
struct FakeMicrophone : MicrophonePermissionService {
  Calls& calls;
  explicit FakeMicrophone(Calls& c) : calls(c) {}
  void handle(const std::string& action, const std::string& id, WeakWebView) override {
    calls.add(action + " id=" + id);
  }
};
struct FakeUpdates : UpdateService {
  Calls& calls;
  explicit FakeUpdates(Calls& c) : calls(c) {}
  void handle(const std::string& action, WeakWebView) override { calls.add(action); }
};
struct FakeBodyService : NotificationService, WebSignInService {
  Calls& calls;
  std::string label;
  FakeBodyService(Calls& c, std::string l) : calls(c), label(std::move(l)) {}
  void handle(const json& body, WeakWebView) override {
    calls.add(label + " " + body.value("action", ""));
  }
};
struct FakeCapture : CaptureService {
  Calls& calls;
  bool holds = false;
  explicit FakeCapture(Calls& c) : calls(c) {}
  bool holdsInputEngine() const override { return holds; }
  void chooseOutput(const std::string& output, bool throughCorrection) override {
    calls.add("output " + output + (throughCorrection ? " through" : ""));
  }
  void start(const std::string& device, bool stream, bool warm, WeakWebView) override {
    holds = true;
    calls.add("start " + device + (stream ? " stream" : "") + (warm ? " warm" : ""));
  }
  void play(const json& playback, std::function<void(const json&)> reply) override {
    calls.add("play " + playback.dump());
    reply({{"event", "capture"}, {"state", "playing"}});
  }
  void fade(WeakWebView) override { calls.add("fade"); }
  void stop(bool discard, WeakWebView) override { calls.add(discard ? "stop discard" : "stop"); }
};
struct FakeLevels : InputLevelService {
  Calls& calls;
  explicit FakeLevels(Calls& c) : calls(c) {}
  json get(const std::string& device) override {
    calls.add("level get " + device);
    return {{"ok", true}, {"volume", 0.5}};
  }
  json set(const std::string& device, double volume) override {
    calls.add("level set " + device + " " + std::to_string(volume));
    return {{"ok", true}};
  }
};
struct FakeSerial : SerialPortListService, SerialExchangeService {
  Calls& calls;
  explicit FakeSerial(Calls& c) : calls(c) {}
  json ports() override { return json::array({{{"path", "/dev/ttyUSB0"}, {"name", "ttyUSB0"}}}); }
  void exchange(const std::string& id, const std::string& path,
                const std::vector<std::string>& lines, std::int64_t waitMs, WeakWebView) override {
    calls.add("exchange " + id + " " + path + " " + std::to_string(lines.size()) + " " +
              std::to_string(waitMs));
  }
};
struct FakeEqualizer : EqualizerService {
  Calls& calls;
  std::string label;
  std::atomic<bool> ranOnMainThread = false;
  std::thread::id mainThread = std::this_thread::get_id();
  FakeEqualizer(Calls& c, std::string l) : calls(c), label(std::move(l)) {}
  void handle(const std::string& id, const json&, WeakWebView) override {
    if (std::this_thread::get_id() == mainThread) ranOnMainThread = true;
    calls.add(label + " " + id);
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { pageState_.pagePort = 48765; }

  platform::ScriptMessage message(const json& body,
                                  std::shared_ptr<RecordingWebView> from = nullptr) {
    return {.mainFrame = true,
            .origin = "http://localhost:48765",
            .bodyJson = body.dump(),
            .webView = from ? from : view_};
  }
  void post(const json& body, std::shared_ptr<RecordingWebView> from = nullptr) {
    dispatch_.dispatch(message(body, std::move(from)));
    mainQueue_.runUntilIdle();
  }
  std::size_t takeCallsSize() {
    std::lock_guard lock(calls_.mutex);
    return calls_.names.size();
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(calls_.mutex);
    return std::exchange(calls_.names, {});
  }
  static json lastEvent(const RecordingWebView& view) {
    return vesmiro::testing::deliveredEvents(view).back();
  }

  ManualMainQueue mainQueue_;
  PageState pageState_;
  support::WorkerPool pool_{1};
  EventDelivery events_{mainQueue_, pageState_, pool_};
  std::FILE* output_ = std::tmpfile();
  bool quit_ = false;
  DiagnosisOutput diagnosis_{output_, false, mainQueue_, [this] { quit_ = true; }};
  Calls calls_;
  FakeSummary summary_{calls_};
  FakeMicrophone microphone_{calls_};
  FakeUpdates updates_{calls_};
  FakeBodyService notifications_{calls_, "notify"};
  FakeBodyService signIn_{calls_, "signin"};
  FakeCapture capture_{calls_};
  FakeLevels levels_{calls_};
  FakeSerial serial_{calls_};
  FakeEqualizer spotify_{calls_, "spotify"};
  FakeEqualizer music_{calls_, "music"};
  ScriptMessageDispatch dispatch_{pageState_, events_, diagnosis_, mainQueue_,
                                  PageServices{
                                      .roomSummary = &summary_,
                                      .microphonePermission = &microphone_,
                                      .updates = &updates_,
                                      .notifications = &notifications_,
                                      .webSignIn = &signIn_,
                                      .capture = &capture_,
                                      .inputLevels = &levels_,
                                      .serialPorts = &serial_,
                                      .serialExchange = &serial_,
                                      .spotifyEq = &spotify_,
                                      .musicEq = &music_,
                                  }};
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>();
};

TEST(SenderCheck, OnlyTheTopFrameOfTheServedPagePasses) {
  struct Case {
    const char* name;
    bool mainFrame;
    std::string origin;
    std::optional<std::uint16_t> pagePort;
    bool passes;
  };
  const Case cases[] = {
      {"own page", true, "http://localhost:48765", 48765, true},
      {"sub-frame of the same origin", false, "http://localhost:48765", 48765, false},
      {"opaque origin", true, "null", 48765, false},
      {"other port", true, "http://localhost:48766", 48765, false},
      {"other host", true, "http://127.0.0.1:48765", 48765, false},
      {"https", true, "https://localhost:48765", 48765, false},
      {"origin without port", true, "http://localhost", 48765, false},
      {"page without port", true, "http://localhost", std::nullopt, false},
      {"empty origin", true, "", 48765, false},
  };
  for (const auto& c : cases) {
    platform::ScriptMessage message{.mainFrame = c.mainFrame, .origin = c.origin};
    EXPECT_EQ(isFromOwnPage(message, c.pagePort), c.passes) << c.name;
  }
}

TEST_F(DispatchTest, ActionsReachTheirServicesInTableOrderWithLenientArguments) {
  struct Case {
    json body;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{{"action", "summary"}, {"summary", {{"rooms", 1}}}}, {"store {\"rooms\":1}", "refresh"}},
      {{{"action", "summary"}}, {}},
      {{{"action", "micPermission"}, {"id", 7}}, {"micPermission id="}},
      {{{"action", "openMicSettings"}, {"id", "m"}}, {"openMicSettings id=m"}},
      {{{"action", "updateInstall"}}, {"updateInstall"}},
      {{{"action", "notifySomethingNew"}}, {"notify notifySomethingNew"}},
      {{{"action", "notify"}}, {"notify notify"}},
      {{{"action", "passkey"}}, {}},
      {{{"action", "appleSignIn"}}, {}},
      {{{"action", "webSignIn"}}, {"signin webSignIn"}},
      {{{"action", "captureStart"}, {"device", "USB"}, {"stream", "yes"}, {"warm", true}},
       {"output ", "start USB warm"}},
      {{{"action", "captureStart"}, {"output", "Lautsprecher"}, {"throughCorrection", true}},
       {"output Lautsprecher through", "start "}},
      {{{"action", "captureStop"}, {"discard", 1}}, {"stop"}},
      {{{"action", "captureFade"}}, {"fade"}},
      {{{"action", "inputLevelSet"}, {"device", "USB"}, {"volume", "laut"}},
       {"level set USB 1.000000"}},
      {{{"action", "serialExchange"}, {"path", "/dev/ttyUSB0"}, {"lines", {"a", 1}}},
       {"exchange  /dev/ttyUSB0 0 1500"}},
      {{{"action", "serialExchange"}, {"id", "s"}, {"lines", {"a", "b"}}, {"waitMs", 300.0}},
       {"exchange s  2 300"}},
      {{{"action", "serialExchange"}, {"waitMs", 300.5}}, {"exchange   0 1500"}},
      {{{"action", "unknown"}}, {}},
      {{{"action", 5}}, {}},
      {json::array({"summary"}), {}},
  };
  for (const auto& c : cases) {
    post(c.body);
    EXPECT_EQ(takeCalls(), c.calls) << c.body.dump();
  }
}

TEST_F(DispatchTest, RepliesOfTheDispatchItself) {
  post({{"action", "inputLevelGet"}, {"device", "USB"}});
  EXPECT_EQ(lastEvent(*view_),
            json({{"event", "inputLevel"}, {"id", ""}, {"ok", true}, {"volume", 0.5}}));
  post({{"action", "serialPorts"}, {"id", "p"}});
  EXPECT_EQ(lastEvent(*view_),
            json({{"event", "serial"},
                  {"id", "p"},
                  {"ok", true},
                  {"ports", json::array({{{"path", "/dev/ttyUSB0"}, {"name", "ttyUSB0"}}})}}));
  post({{"action", "playStart"}, {"playback", "nein"}});
  EXPECT_EQ(takeCalls().back(), "play {}");
  EXPECT_EQ(lastEvent(*view_), json({{"event", "capture"}, {"state", "playing"}}));
}

TEST_F(DispatchTest, MessagesFromElsewhereOrWithoutAViewHaveNoEffect) {
  auto fromFrame = message({{"action", "serialPorts"}});
  fromFrame.mainFrame = false;
  dispatch_.dispatch(fromFrame);
  auto fromOtherPort = message({{"action", "serialPorts"}});
  fromOtherPort.origin = "http://localhost:1";
  dispatch_.dispatch(fromOtherPort);
  auto withoutView = message({{"action", "captureStart"}});
  withoutView.webView.reset();
  dispatch_.dispatch(withoutView);
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(view_->scripts.empty());
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(DispatchTest, ASecondWindowCannotTouchTheFirstWindowsMeasurement) {
  auto second = std::make_shared<RecordingWebView>();
  post({{"action", "captureStart"}});
  takeCalls();

  const std::pair<const char*, json> refused[] = {
      {"captureStop", {{"event", "capture"}, {"state", "done"}, {"sampleRate", 0}, {"data", ""}}},
      {"captureFade", {{"event", "capture"}, {"state", "faded"}}},
      {"captureStart",
       {{"event", "capture"}, {"state", "error"}, {"message", std::string(kCaptureBusyText)}}},
      {"playStart",
       {{"event", "capture"}, {"state", "error"}, {"message", std::string(kCaptureBusyText)}}},
  };
  for (const auto& [action, reply] : refused) {
    post({{"action", action}}, second);
    EXPECT_EQ(lastEvent(*second), reply) << action;
  }
  EXPECT_TRUE(takeCalls().empty()) << "the first measurement was disturbed";

  // Once the owner's window is gone, the other window may take over.
  view_.reset();
  post({{"action", "playStart"}}, second);
  post({{"action", "captureStop"}}, second);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"play {}", "stop"}));
}

TEST_F(DispatchTest, EqualizerTransfersRunOneAfterAnotherOffTheMainThread) {
  post({{"action", "spotifyEq"}, {"id", "1"}});
  post({{"action", "musicEq"}, {"id", "2"}});
  post({{"action", "spotifyEq"}, {"id", "3"}});
  for (int i = 0; i < 500 && takeCallsSize() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"spotify 1", "music 2", "spotify 3"}));
  EXPECT_FALSE(spotify_.ranOnMainThread);
  EXPECT_FALSE(music_.ranOnMainThread);
}

}  // namespace
}  // namespace vesmiro::bridge
