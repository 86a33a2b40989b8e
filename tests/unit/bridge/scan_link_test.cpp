#include "bridge/scan_link.h"
#include "bridge/page_scripts.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_dialogs.h"
#include "support/base64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesmiro::bridge {
namespace {

using platform::testing::ManualMainQueue;
using platform::testing::RecordingWebView;
using platform::testing::ScriptedDialogs;

std::string urlSafe(std::string_view text) {
  return support::base64UrlEncode(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(ScanEventFromLink, AcceptsOnlyScanLinksWithAParsablePayload) {
  // "{"a":">>?"}" needs "-" and "_" in the URL-safe alphabet and drops two "=".
  const std::string payload = "{\"a\":\">>?\"}";
  const std::string encoded = urlSafe(payload);
  ASSERT_NE(encoded.find_first_of("-_"), std::string::npos);
  ASSERT_NE(encoded.size() % 4, 0u);

  struct Case {
    std::string url;
    std::optional<std::string> event;
  };
  const Case cases[] = {
      {"vesmiroapp://scan?json=" + encoded, R"({"event":"scan","scan":{"a":">>?"}})"},
      {"vesmiroapp://scan?x=1&json=" + urlSafe("[1,2]") + "&json=" + urlSafe("{}"),
       R"({"event":"scan","scan":[1,2]})"},
      {"vesmiroapp://scan?json=" + support::base64Encode(std::string_view("[true]")),
       R"({"event":"scan","scan":[true]})"},
      {"vesmiroapp://kurzbefehl?json=" + encoded, std::nullopt},
      {"vesmiroapp://scanner?json=" + encoded, std::nullopt},
      {"https://scan?json=" + encoded, std::nullopt},
      {"vesmiroapp://scan", std::nullopt},
      {"vesmiroapp://scan?json", std::nullopt},
      {"vesmiroapp://scan?json=%%%", std::nullopt},
      {"vesmiroapp://scan?json=" + urlSafe("17"), std::nullopt},
      {"vesmiroapp://scan?json=" + urlSafe("{kaputt"), std::nullopt},
      {"vesmiroapp://scan?json=" + urlSafe("\xff[]"), std::nullopt},
      {"vesmiroapp://scan?json=a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scanEventFromLink(c.url), c.event) << c.url;
}

class ScanLinkOfferTest : public ::testing::Test {
 protected:
  ManualMainQueue mainQueue_;
  PageState pageState_;
  ScriptedDialogs dialogs_;
  ScanLinkOffer offer_{pageState_, dialogs_, mainQueue_};
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>();
  const std::string link_ = "vesmiroapp://scan?json=" + urlSafe("{\"raum\":1}");
};

TEST_F(ScanLinkOfferTest, OnlyTheFirstButtonDeliversTheScan) {
  pageState_.currentWebView = view_;
  for (std::size_t button : {1u, 0u}) {
    ASSERT_TRUE(offer_.openURL(link_));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const auto& alert = dialogs_.shown[0].alert;
    EXPECT_EQ(alert.message, kScanLinkQuestion);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"\u00DCbernehmen", "Abbrechen"}));
    EXPECT_EQ(dialogs_.shown[0].webView, view_.get());
    dialogs_.shown[0].answered(button);
    dialogs_.shown.clear();
  }
  EXPECT_EQ(view_->scripts,
            std::vector<std::string>{eventScript(R"({"event":"scan","scan":{"raum":1}})")});
}

TEST_F(ScanLinkOfferTest, ALinkDuringLoadingWaitsForTheNavigationAndTheNewestWins) {
  view_->loading = true;
  pageState_.currentWebView = view_;
  ASSERT_TRUE(offer_.openURL("vesmiroapp://scan?json=" + urlSafe("{\"alt\":1}")));
  ASSERT_TRUE(offer_.openURL(link_));
  EXPECT_TRUE(dialogs_.shown.empty());

  view_->loading = false;
  auto finished = std::chrono::steady_clock::now();
  offer_.navigationFinished();
  EXPECT_FALSE(offer_.pending());
  ASSERT_TRUE(mainQueue_.runUntil([&] { return !dialogs_.shown.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - finished, ScanLinkOffer::kReofferDelay);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  dialogs_.shown[0].answered(0);
  EXPECT_EQ(view_->scripts,
            std::vector<std::string>{eventScript(R"({"event":"scan","scan":{"raum":1}})")});
}

TEST_F(ScanLinkOfferTest, WithoutAWebViewTheLinkWaits) {
  ASSERT_TRUE(offer_.openURL(link_));
  EXPECT_TRUE(offer_.pending());
  EXPECT_FALSE(offer_.openURL("vesmiroapp://scan?json=bad!"));
  EXPECT_TRUE(dialogs_.shown.empty());
}

}  // namespace
}  // namespace vesmiro::bridge
