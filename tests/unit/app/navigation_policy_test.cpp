#include "app/navigation_policy.h"

#include <gtest/gtest.h>

namespace vesmiro::app {
namespace {

using platform::NavigationRequest;
using platform::NavigationStage;
using enum NavigationVerdict;

const NavigationContext kContext{
    .pagePort = 48765,
    .paymentHosts = {.mainDomain = "zahlung.test", .networkDomain = "zahlnetz.test"}};

struct Case {
  const char* url;
  NavigationStage stage;
  bool gesture;
  bool redirect;
  bool mainFrame;
  NavigationVerdict verdict;
};

TEST(NavigationPolicyTest, DecidesEveryKindOfAddressAtEveryStage) {
  constexpr auto action = NavigationStage::action;
  constexpr auto window = NavigationStage::newWindow;
  constexpr auto response = NavigationStage::response;
  const Case cases[] = {
      // The application's own page, and only on its own port.
      {"http://localhost:48765/index.html", action, false, false, false, allow},
      {"HTTP://LocalHost:48765/x", action, false, false, false, allow},
      {"http://localhost:48766/index.html", action, true, false, false, handToDefaultHandler},
      {"http://localhost/index.html", action, true, false, false, handToDefaultHandler},
      {"http://127.0.0.1:48765/index.html", action, true, false, false, handToDefaultHandler},
      {"https://localhost:48765/index.html", action, true, false, false, handToDefaultHandler},
      {"http://example.test/", action, true, false, false, handToDefaultHandler},
      {"http://example.test/", action, false, false, false, refuse},
      {"http://example.test/", action, true, true, false, refuse},
      {"http://zahlung.test/", action, false, false, false, refuse},
      {"message://abc", action, false, false, false, handToDefaultHandler},
      // A clicked https link leaves; a load nobody clicked (a frame) or a redirect is dropped.
      {"https://example.test/", action, true, false, false, handToDefaultHandler},
      {"https://example.test/", action, false, false, false, refuse},
      {"https://example.test/", action, true, true, false, refuse},
      // The payment provider loads in place, under both of its domains.
      {"https://zahlung.test/", action, false, false, false, allow},
      {"https://js.zahlung.test/v3", action, false, false, false, allow},
      {"https://m.zahlnetz.test/", action, false, true, false, allow},
      {"https://zahlnetz.test/", action, false, false, false, refuse},
      {"https://nichtzahlung.test/", action, false, false, false, refuse},
      {"https://zahlung.test.example/", action, true, false, false, handToDefaultHandler},
      // A window of its own is never made.
      {"https://zahlung.test/", window, true, false, false, handToDefaultHandler},
      {"https://example.test/", window, false, false, false, handToDefaultHandler},
      {"mailto:info@example.test", window, true, false, false, handToDefaultHandler},
      // Other schemes.
      {"mailto:info@example.test", action, true, false, false, handToDefaultHandler},
      {"TEL:+4930123", action, true, false, false, handToDefaultHandler},
      {"mailto:info@example.test", action, false, false, false, refuse},
      {"mailto:info@example.test", action, true, true, false, refuse},
      {"tel:+4930123", action, false, false, false, refuse},
      {"about:blank", action, false, false, false, allow},
      {"blob:http://localhost:48765/1b2c", action, false, false, false, allow},
      {"data:text/html,hallo", action, true, false, false, refuse},
      {"file:///etc/passwd", action, true, false, false, refuse},
      {"javascript:alert(1)", action, true, false, false, refuse},
      {"vesmiro://irgendwas", action, true, false, false, refuse},
      {"vesmiroapp://scanner?u=abc", action, true, false, false, refuse},
      {"vesmiroapp://scan?json=e30", action, true, false, false, refuse},
      {"", action, false, false, false, allow},
      {"keinschema", action, false, false, false, allow},
      // The response names the top-level frame: only the application's page may fill it.
      {"https://zahlung.test/", response, false, false, true, handToDefaultHandler},
      {"https://zahlung.test/", response, false, false, false, allow},
      {"http://localhost:48765/index.html", response, false, false, true, allow},
      {"http://localhost:48766/index.html", response, false, false, true, handToDefaultHandler},
      {"blob:http://localhost:48765/1b2c", response, false, false, true, allow},
      {"blob:https://zahlung.test/1b2c", response, false, false, true, refuse},
      {"blob:https://zahlung.test/1b2c", response, false, false, false, allow},
  };
  for (const auto& c : cases) {
    NavigationRequest request{.url = c.url,
                              .stage = c.stage,
                              .userGesture = c.gesture,
                              .redirect = c.redirect,
                              .mainFrameMainResource = c.mainFrame};
    EXPECT_EQ(decideNavigation(request, kContext), c.verdict)
        << c.url << " stage " << static_cast<int>(c.stage);
  }
}

TEST(NavigationPolicyTest, WithoutAPagePortNothingIsLocal) {
  EXPECT_FALSE(isLocalURL("http://localhost:48765/", std::nullopt));
  EXPECT_EQ(
      decideNavigation(NavigationRequest{.url = "http://localhost:48765/", .userGesture = true},
                       NavigationContext{.pagePort = std::nullopt}),
      handToDefaultHandler);
}

TEST(NavigationPolicyTest, EmptyPaymentSettingsMatchNoHost) {
  for (const char* host : {"", "x.", ".", "zahlung.test"})
    EXPECT_FALSE(isPaymentHost(host, PaymentHosts{})) << host;
}

}  // namespace
}  // namespace vesmiro::app
