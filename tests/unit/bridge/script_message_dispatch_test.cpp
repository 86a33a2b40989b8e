/*
 * Checks how script messages from a page are filtered, routed to services and answered, with
 * doubles in place of the services. The fixture wires the doubles into one ScriptMessageDispatch;
 * a test posts a JSON body, the dispatch picks a service, and the double writes a line into a
 * shared list of calls. Replies travel over the main queue to a RecordingWebView, where the tests
 * read them back as events. Equalizer requests run on another thread, so their test has to wait
 * for the calls and then for the replies before it compares anything.
 */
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
  // The equalizer doubles add names from another thread while the test thread polls the size, so
  // each access to the list takes this lock.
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
  void storeSummary(std::string_view summary) override {
    // Storing and refreshing leave separate entries, so a test can see that the store comes before
    // the refresh.
    calls.add("store " + std::string(summary));
  }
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
struct FakeNotifications : NotificationService {
  Calls& calls;
  explicit FakeNotifications(Calls& c) : calls(c) {}
  void handle(const NotificationRequest& request, WeakWebView) override {
    using Kind = NotificationRequest::Kind;
    // Kinds without a word of their own end as "other"; both a bare "notify" and
    // "notifySomethingNew" are expected there.
    calls.add(std::string("notify ") + (request.kind == Kind::permission ? "permission"
                                        : request.kind == Kind::schedule ? "schedule"
                                        : request.kind == Kind::cancel   ? "cancel"
                                                                         : "other"));
  }
};
struct FakeSignIn : WebSignInService {
  Calls& calls;
  explicit FakeSignIn(Calls& c) : calls(c) {}
  void handle(const WebSignInRequest& request, WeakWebView) override {
    // A missing URL is written as "none", which keeps it apart from one that is present but empty.
    calls.add("signin url=" + request.url.value_or("none"));
  }
};
struct FakeCapture : CaptureService {
  Calls& calls;
  // Set by start() and cleared by nothing, not even stop(). After the first start the dispatch is
  // told for the rest of the test that the input engine is held.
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
  void play(const audio::PlaybackRequest& playback,
            std::function<void(const audio::CaptureEvent&)> reply) override {
    // Indexed by the place of the alternative in PlaybackRequest, so the words must keep that
    // order, and an added alternative needs a word here or the index runs past the array.
    static constexpr const char* kKinds[] = {"unknown", "tone", "pcm", "file"};
    calls.add(std::string("play ") + kKinds[playback.index()]);
    // Answers before play() returns, so the event is already under way when post() drains the main
    // queue.
    reply(audio::CapturePlaying{
        .offsetSeconds = 1.5, .seconds = 2, .loop = false, .output = "Lautsprecher"});
  }
  void fade(WeakWebView) override { calls.add("fade"); }
  void stop(bool discard, WeakWebView) override { calls.add(discard ? "stop discard" : "stop"); }
};
struct FakeLevels : InputLevelService, AudioDeviceListService {
  Calls& calls;
  explicit FakeLevels(Calls& c) : calls(c) {}
  audio::InputLevelReport get(const std::string& device) override {
    calls.add("level get " + device);
    // 0.5 is exact in float and in double, so the reply can be compared with a plain 0.5; a value
    // such as 0.2f would change when widened.
    return audio::InputLevel{.device = device,
                             .control = audio::InputGainControl{.volume = 0.5f, .settable = true}};
  }
  audio::InputLevelReport set(const std::string& device, double volume) override {
    // std::to_string prints six decimals, so a volume of 1 is noted as "1.000000".
    calls.add("level set " + device + " " + std::to_string(volume));
    // Fails whatever arrives, which makes a set request the way to see a refused level in the
    // reply.
    return support::fail("Kein Eingang gefunden.");
  }
  audio::DeviceListReport list() override {
    calls.add("devices");
    // Inputs stay empty on purpose of the reply test, which expects an empty array for them rather
    // than a missing member.
    return audio::DeviceList{.outputs = {{.name = "Lautsprecher", .channels = 2, .rate = 48000}}};
  }
};
// Answers every exchange at once with the line count, or refuses an empty path.
struct FakeSerial : SerialPortListService, SerialExchangeService {
  Calls& calls;
  explicit FakeSerial(Calls& c) : calls(c) {}
  // Leaves no entry in the call list, so a port request shows only through its reply.
  std::vector<transfer::SerialPort> ports() override { return {{"/dev/ttyUSB0", "ttyUSB0"}}; }
  void exchange(transfer::KsdExchangeRequest request,
                std::function<void(const support::Expected<std::string>&)> reply) override {
    // Notes the number of lines, not their text. An empty path leaves two blanks in a row, as in
    // "exchange  2 300".
    calls.add("exchange " + request.path + " " + std::to_string(request.lines.size()) + " " +
              std::to_string(request.waitMs));
    if (request.path.empty())
      reply(support::fail("kein Anschluss"));
    else
      reply(std::to_string(request.lines.size()) + " Zeilen");
  }
};
// Notes which operation arrived and answers a fixed outcome per operation.
struct FakeEqualizer : SpotifyEqualizerService, MusicEqualizerService {
  Calls& calls;
  std::string label;
  // Written on whichever thread runs handle() and read by the test thread, hence atomic.
  std::atomic<bool> ranOnMainThread = false;
  // Taken while the fixture is built, so it names the thread that also runs the test body and
  // drains the main queue.
  std::thread::id mainThread = std::this_thread::get_id();
  FakeEqualizer(Calls& c, std::string l) : calls(c), label(std::move(l)) {}
  // The flag is set before the call is added, so a test that has seen the call in the list also
  // sees the flag as that call left it.
  void note(std::size_t operation) {
    if (std::this_thread::get_id() == mainThread) ranOnMainThread = true;
    calls.add(label + " " + std::to_string(operation));
  }
  transfer::SpotifyEqReply handle(const transfer::SpotifyEqRequest& request) override {
    note(request.index());
    if (std::holds_alternative<transfer::SpotifyEqPause>(request))
      return transfer::SpotifyEqPaused{.paused = true};
    return support::fail("Spotify nicht da");
  }
  transfer::MusicEqReply handle(const transfer::MusicEqRequest& request) override {
    note(request.index());
    // Hands the requested name back as the preset, which proves that the argument came through;
    // the other operations are answered as restored.
    if (const auto* read = std::get_if<transfer::MusicEqRead>(&request))
      return transfer::MusicEqState{.preset = read->name};
    return transfer::MusicEqRestored{};
  }
};

// Members are built in the order of their declaration: calls_ must precede the doubles that refer
// to it, and the doubles must precede dispatch_, which is given their addresses.
class DispatchTest : public ::testing::Test {
 protected:
  // Has to match the port in the origin that message() writes, or the sender check would drop the
  // posted messages.
  DispatchTest() { pageState_.pagePort = 48765; }

  // Builds a message that passes the sender check, coming from the first window unless another is
  // given. Tests of refusals start from it and spoil one field.
  platform::ScriptMessage message(const json& body,
                                  std::shared_ptr<RecordingWebView> from = nullptr) {
    return {.mainFrame = true,
            .origin = "http://localhost:48765",
            .bodyJson = body.dump(),
            .webView = from ? from : view_};
  }
  // Drains the main queue after dispatching, so replies made on this thread have arrived on
  // return. It does not wait for equalizer work on the other thread.
  void post(const json& body, std::shared_ptr<RecordingWebView> from = nullptr) {
    dispatch_.dispatch(message(body, std::move(from)));
    mainQueue_.runUntilIdle();
  }
  // Leaves the list as it is, so it can be polled while another thread still adds to it.
  std::size_t takeCallsSize() {
    std::lock_guard lock(calls_.mutex);
    return calls_.names.size();
  }
  // Empties the list as it reads, so the next check sees only later calls.
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(calls_.mutex);
    return std::exchange(calls_.names, {});
  }
  // Needs at least one delivered event, since back() on an empty vector is undefined.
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
  FakeNotifications notifications_{calls_};
  FakeSignIn signIn_{calls_};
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
                                      .audioDevices = &levels_,
                                  }};
  // Tests close the first window by dropping this pointer; afterwards message() needs an explicit
  // sender.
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
  // Apart from the page without a port, each refused row differs from the first in a single field,
  // so a failure points at one rule. Without a page port even an origin that lacks one too is
  // refused.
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
  // Arguments of the wrong type count as missing: the id 7 becomes empty, "yes" does not switch
  // streaming on, the volume "laut" gives 1, and one number among the lines drops the whole list.
  // A wait of 300.0 is taken as 300, while 300.5 falls back to 1500.
  const Case cases[] = {
      {{{"action", "summary"}, {"summary", {{"rooms", 1}}}}, {"store {\"rooms\":1}", "refresh"}},
      {{{"action", "summary"}}, {}},
      {{{"action", "micPermission"}, {"id", 7}}, {"micPermission id="}},
      {{{"action", "openMicSettings"}, {"id", "m"}}, {"openMicSettings id=m"}},
      {{{"action", "updateInstall"}}, {"updateInstall"}},
      {{{"action", "notifySomethingNew"}}, {"notify other"}},
      {{{"action", "notify"}}, {"notify other"}},
      {{{"action", "notifyLocal"}, {"at", 5}}, {"notify schedule"}},
      {{{"action", "notifyCancel"}}, {"notify cancel"}},
      {{{"action", "passkey"}}, {}},
      {{{"action", "appleSignIn"}}, {}},
      {{{"action", "webSignIn"}}, {"signin url=none"}},
      {{{"action", "webSignIn"}, {"url", "https://a"}}, {"signin url=https://a"}},
      {{{"action", "captureStart"}, {"device", "USB"}, {"stream", "yes"}, {"warm", true}},
       {"output ", "start USB warm"}},
      {{{"action", "captureStart"}, {"output", "Lautsprecher"}, {"throughCorrection", true}},
       {"output Lautsprecher through", "start "}},
      {{{"action", "captureStop"}, {"discard", 1}}, {"stop"}},
      {{{"action", "captureFade"}}, {"fade"}},
      {{{"action", "inputLevelSet"}, {"device", "USB"}, {"volume", "laut"}},
       {"level set USB 1.000000"}},
      {{{"action", "serialExchange"}, {"path", "/dev/ttyUSB0"}, {"lines", {"a", 1}}},
       {"exchange /dev/ttyUSB0 0 1500"}},
      {{{"action", "serialExchange"}, {"id", "s"}, {"lines", {"a", "b"}}, {"waitMs", 300.0}},
       {"exchange  2 300"}},
      {{{"action", "serialExchange"}, {"waitMs", 300.5}}, {"exchange  0 1500"}},
      {{{"action", "unknown"}}, {}},
      {{{"action", 5}}, {}},
      {json::array({"summary"}), {}},
  };
  for (const auto& c : cases) {
    post(c.body);
    // Comparing the whole list also checks the order, such as the output being chosen before the
    // start, and that rows expecting nothing reach no double.
    EXPECT_EQ(takeCalls(), c.calls) << c.body.dump();
  }
}

TEST_F(DispatchTest, RepliesOfTheDispatchItself) {
  post({{"action", "inputLevelGet"}, {"device", "USB"}});
  EXPECT_EQ(lastEvent(*view_), json({{"event", "inputLevel"},
                                     {"id", ""},
                                     {"ok", true},
                                     {"device", "USB"},
                                     {"available", true},
                                     {"volume", 0.5},
                                     {"settable", true}}));
  // The id comes back even when the service fails, so the page can match the error to its request.
  post({{"action", "inputLevelSet"}, {"id", "l"}, {"device", "USB"}, {"volume", 0.2}});
  EXPECT_EQ(lastEvent(*view_), json({{"event", "inputLevel"},
                                     {"id", "l"},
                                     {"ok", false},
                                     {"message", "Kein Eingang gefunden."}}));
  post({{"action", "audioDevices"}, {"id", "d"}});
  EXPECT_EQ(lastEvent(*view_), json({{"event", "audioDevices"},
                                     {"id", "d"},
                                     {"ok", true},
                                     {"inputs", json::array()},
                                     {"outputs",
                                      {{{"name", "Lautsprecher"},
                                        {"isDefault", false},
                                        {"channels", 2},
                                        {"rate", 48000.0}}}}}));
  post({{"action", "serialPorts"}, {"id", "p"}});
  EXPECT_EQ(lastEvent(*view_),
            json({{"event", "serial"},
                  {"id", "p"},
                  {"ok", true},
                  {"ports", json::array({{{"path", "/dev/ttyUSB0"}, {"name", "ttyUSB0"}}})}}));
  post({{"action", "serialExchange"}, {"id", "s"}, {"path", "/dev/ttyUSB0"}, {"lines", {"a"}}});
  EXPECT_EQ(lastEvent(*view_),
            json({{"event", "serial"}, {"id", "s"}, {"ok", true}, {"text", "1 Zeilen"}}));
  // Two fallbacks meet here: the numeric id becomes empty in the reply, and the missing path
  // becomes the empty one that the serial double refuses.
  post({{"action", "serialExchange"}, {"id", 3}});
  EXPECT_EQ(lastEvent(*view_),
            json({{"event", "serial"}, {"id", ""}, {"ok", false}, {"message", "kein Anschluss"}}));
  // A playback that is no object still reaches the service, as the alternative at index 0.
  post({{"action", "playStart"}, {"playback", "nein"}});
  EXPECT_EQ(takeCalls().back(), "play unknown");
  EXPECT_EQ(lastEvent(*view_), json({{"event", "capture"},
                                     {"state", "playing"},
                                     {"offsetSeconds", 1.5},
                                     {"seconds", 2.0},
                                     {"loop", false},
                                     {"output", "Lautsprecher"},
                                     {"bypassedCorrection", false}}));
  post({{"action", "playStart"}, {"playback", {{"kind", "file"}, {"path", "a.wav"}}}});
  EXPECT_EQ(takeCalls().back(), "play file");
}

TEST_F(DispatchTest, MessagesFromElsewhereOrWithoutAViewHaveNoEffect) {
  // Port requests note no call, so for these two messages the empty script list is the telling
  // check; for the start without a view it is the empty call list.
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
  // Drops the entries of the first start, so the later check for an empty list covers only the
  // second window.
  takeCalls();

  // A refused stop or fade is answered as if it had finished, with no samples, while a refused
  // start or playback gets the busy error.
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
  // The capture double still reports a held engine, so it is the vanished owner, not a freed
  // engine, that lets this through.
  post({{"action", "playStart"}}, second);
  post({{"action", "captureStop"}}, second);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"play unknown", "stop"}));
}

TEST_F(DispatchTest, EqualizerTransfersRunOneAfterAnotherOffTheMainThreadAndAnswerTheirPage) {
  // Without an "op" the request is taken as a read, index 0, which the double answers with an
  // error; the transfers after it must still run.
  post({{"action", "spotifyEq"}, {"id", "1"}});
  post({{"action", "musicEq"}, {"id", "2"}, {"op", "restore"}});
  post({{"action", "spotifyEq"}, {"id", "3"}, {"op", "pause"}});
  post({{"action", "musicEq"}, {"id", "4"}, {"name", "Rock"}});
  // Waits for about a second at least before giving up, so a lost transfer fails the comparison
  // below instead of hanging the test.
  for (int i = 0; i < 500 && takeCallsSize() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The operations by their place in the request types: read, restore, pause, read.
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"spotify 0", "music 3", "spotify 3", "music 0"}));
  EXPECT_FALSE(spotify_.ranOnMainThread);
  EXPECT_FALSE(music_.ranOnMainThread);

  // The replies reach the main queue from the equalizer queue.
  ASSERT_TRUE(mainQueue_.runUntil([&] { return view_->scripts.size() >= 4; }));
  // The events must stand in the order of the requests, each with its own id. The double sets only
  // the preset, so "enabled" and "running" show their defaults.
  const auto events = vesmiro::testing::deliveredEvents(*view_);
  EXPECT_EQ(
      events,
      (std::vector<json>{
          {{"event", "spotifyEq"}, {"id", "1"}, {"ok", false}, {"message", "Spotify nicht da"}},
          {{"event", "musicEq"}, {"id", "2"}, {"ok", true}},
          {{"event", "spotifyEq"}, {"id", "3"}, {"ok", true}, {"paused", true}},
          {{"event", "musicEq"},
           {"id", "4"},
           {"ok", true},
           {"preset", "Rock"},
           {"enabled", false},
           {"running", false}},
      }));
}

}  // namespace
}  // namespace vesmiro::bridge
