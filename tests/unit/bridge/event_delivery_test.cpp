#include "bridge/event_delivery.h"
#include "bridge/page_scripts.h"
#include "bridge/recording_transfer.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "support/base64.h"
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace vesmiro::bridge {
namespace {

using nlohmann::json;
using platform::testing::ManualMainQueue;
using platform::testing::RecordingWebView;

TEST(SerializeEvent, DropsWhatJsonCannotSay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const std::pair<const char*, json> refused[] = {
      {"NaN", {{"event", "capture"}, {"rms", nan}}},
      {"nested infinity", {{"event", "capture"}, {"levels", json::array({1.0, -infinity})}}},
      {"binary", {{"event", "capture"}, {"raw", json::binary({1, 2})}}},
      {"invalid UTF-8", {{"event", "serial"}, {"text", std::string("\xff\xfe")}}},
  };
  for (const auto& [name, event] : refused) EXPECT_EQ(serializeEvent(event), std::nullopt) << name;
  EXPECT_EQ(serializeEvent({{"event", "serial"}, {"ok", true}, {"text", "\u00e4"}}),
            "{\"event\":\"serial\",\"ok\":true,\"text\":\"\u00e4\"}");
}

class EventDeliveryTest : public ::testing::Test {
 protected:
  ManualMainQueue mainQueue_;
  PageState pageState_;
  support::WorkerPool pool_{1};
  EventDelivery delivery_{mainQueue_, pageState_, pool_};
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>();
};

TEST_F(EventDeliveryTest, MainThreadSendsRunAtOnceOtherThreadsGoThroughTheMainQueue) {
  delivery_.send({{"event", "serial"}, {"id", "a"}}, view_);
  ASSERT_EQ(view_->scripts.size(), 1u);
  EXPECT_EQ(view_->scripts[0], eventScript(R"({"event":"serial","id":"a"})"));

  std::thread([&] { delivery_.send({{"event", "serial"}, {"id", "b"}}, view_); }).join();
  EXPECT_EQ(view_->scripts.size(), 1u);
  mainQueue_.runUntilIdle();
  ASSERT_EQ(view_->scripts.size(), 2u);
  EXPECT_NE(view_->scripts[1].find("\"id\":\"b\""), std::string::npos);
}

TEST_F(EventDeliveryTest, AnEventForAViewThatIsGoneOrWithoutJsonFormIsDropped) {
  std::weak_ptr<platform::WebView> gone;
  {
    auto temporary = std::make_shared<RecordingWebView>();
    gone = temporary;
  }
  delivery_.send({{"event", "serial"}}, gone);
  delivery_.send({{"event", "capture"}, {"peak", std::nan("")}}, view_);
  delivery_.sendToCurrent({{"event", "notify"}});  // no current web view
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(view_->scripts.empty());

  pageState_.currentWebView = view_;
  std::thread([&] { delivery_.sendToCurrent({{"event", "notify"}}); }).join();
  mainQueue_.runUntilIdle();
  EXPECT_EQ(view_->scripts.size(), 1u);
}

std::vector<float> samples(std::size_t count, float start) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i) * 0.25f;
  return values;
}

std::string base64Of(const std::vector<float>& values) {
  return support::base64Encode(std::as_bytes(std::span(values)));
}

constexpr std::size_t kSamplesPerPiece = kRunBytes / sizeof(float);

TEST(RecordingScripts, ExactlyOnePiecePerChannelTravelsInline) {
  auto left = samples(kSamplesPerPiece, 0.0f);
  auto right = samples(kSamplesPerPiece, 1.0f);
  auto scripts =
      recordingScripts({{"event", "capture"}, {"state", "done"}}, splitChannels({left, right}));
  ASSERT_TRUE(scripts);
  ASSERT_EQ(scripts->size(), 1u);
  EXPECT_EQ((*scripts)[0],
            eventScript("{\"data\":\"" + base64Of(left) + "\",\"data2\":\"" + base64Of(right) +
                        "\",\"event\":\"capture\",\"state\":\"done\"}"));
}

TEST(RecordingScripts, OneMoreSampleSwitchesToPieces) {
  auto left = samples(kSamplesPerPiece + 1, 0.0f);
  auto right = samples(10, 5.0f);
  auto scripts = recordingScripts({{"event", "capture"}}, splitChannels({left, right}));
  ASSERT_TRUE(scripts);
  std::string whole = base64Of(left);
  ASSERT_EQ(whole.size(), kPieceCharacters + 8);
  const std::vector<std::string> expected = {
      std::string(kTakeStartScript),
      takePushScript(0, whole.substr(0, kPieceCharacters)),
      takePushScript(0, whole.substr(kPieceCharacters)),
      takePushScript(1, base64Of(right)),
      takeFinishScript(R"({"event":"capture"})"),
  };
  EXPECT_EQ(*scripts, expected);
}

TEST(EncodeChannel, AReusedChannelHoldsOnlyTheNewSamples) {
  EncodedChannel channel;
  for (std::size_t count : {kSamplesPerPiece + 7, std::size_t{5}, kSamplesPerPiece * 2 + 1}) {
    auto values = samples(count, static_cast<float>(count));
    encodeChannel(values, channel);
    EXPECT_EQ(channel.text, base64Of(values)) << count;
  }
}

TEST(RecordingScripts, ChannelCountsDecideDataKeys) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    bool data;
    bool data2;
  };
  const Case cases[] = {
      {"no channels", {}, false, false},
      {"one channel", {samples(3, 0)}, true, false},
      {"three channels", {samples(3, 0), samples(3, 1), samples(3, 2)}, true, true},
      {"empty channels", {{}, {}}, true, true},
  };
  for (const auto& c : cases) {
    auto scripts = recordingScripts({{"event", "capture"}}, splitChannels(c.channels));
    ASSERT_TRUE(scripts) << c.name;
    ASSERT_EQ(scripts->size(), 1u) << c.name;
    const std::string& script = (*scripts)[0];
    EXPECT_EQ(script.find("\"data\":") != std::string::npos, c.data) << c.name;
    EXPECT_EQ(script.find("\"data2\":") != std::string::npos, c.data2) << c.name;
    EXPECT_EQ(script.find(base64Of(samples(3, 2))), std::string::npos) << c.name;
  }

  // In pieces, a third channel is never pushed and one channel leaves data2 to the page's check.
  auto chunked = recordingScripts(
      {{"event", "capture"}},
      splitChannels({samples(kSamplesPerPiece + 1, 0), samples(1, 1), samples(1, 2)}));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->size(), 5u);
  EXPECT_EQ(std::ranges::count(*chunked, takePushScript(2, base64Of(samples(1, 2)))), 0);
}

TEST_F(EventDeliveryTest, RecordingsAreSplitOffTheMainThreadAndArriveInOrder) {
  delivery_.sendRecording({{"event", "capture"}, {"state", "done"}},
                          {samples(2 * kSamplesPerPiece + 5, 0)}, view_);
  ASSERT_TRUE(mainQueue_.runUntil([&] { return view_->scripts.size() == 5; }));
  EXPECT_EQ(view_->scripts.front(), kTakeStartScript);
  EXPECT_EQ(view_->scripts.back(), takeFinishScript(R"({"event":"capture","state":"done"})"));
}

// What the program fills into the scripts it puts into the page; what the scripts then do is
// shown in a real web view (tests/webview/webkit_bridge_test.cpp).
TEST(PageScripts, EveryPlaceholderIsFilled) {
  const std::pair<const char*, std::string> scripts[] = {
      {"descriptor", deviceDescriptorScript(true, "auth.test.invalid")},
      {"fetch", fetchWrapperScript(std::string(64, 'a'))},
      {"origin", restrictedToOrigin("zeige()", "http://localhost:1")},
      {"event", eventScript(R"({"event":"level"})")},
      {"take start", std::string(kTakeStartScript)},
      {"take push", takePushScript(1, "QUJD")},
      {"take finish", takeFinishScript(R"({"event":"capture"})")},
      {"devices", std::string(kAudioDevicesChangedScript)},
  };
  for (const auto& [name, script] : scripts)
    EXPECT_EQ(script.find("__VESMIRO_"), std::string::npos) << name << ":\n" << script;
}

TEST(PageScripts, InsertedTextIsNeverFilledAgain) {
  // A room or a device may be named like a placeholder; its event reaches the page as sent.
  const std::string event = R"({"event":"rooms","name":"__VESMIRO_EVENT__ __VESMIRO_SCRIPT__"})";
  for (const auto& script :
       {eventScript(event), takeFinishScript(event), restrictedToOrigin(event, "http://a")})
    EXPECT_NE(script.find(event), std::string::npos) << script;
}

}  // namespace
}  // namespace vesmiro::bridge
