#include "app/open_url_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmiro::app {
namespace {

// A handler slot that records what reached it and takes the URLs it is told to take.
struct CountingHandler {
  std::string takes;
  std::vector<std::string> seen{};

  URLHandler slot() {
    return [this](std::string_view url) {
      seen.emplace_back(url);
      return url == takes;
    };
  }
};

TEST(OpenURLRouter, ShortcutLinksComeFirstAndTheRestGoOnToTheScanLinkRoutine) {
  CountingHandler shortcut{.takes = "vesmiroapp://kurzbefehl?aktion=messen"};
  CountingHandler scan{.takes = "vesmiroapp://scan?json=%7B%7D"};
  OpenURLRouter router(shortcut.slot(), scan.slot());

  EXPECT_TRUE(router.open("vesmiroapp://kurzbefehl?aktion=messen"));
  EXPECT_TRUE(router.open("vesmiroapp://scan?json=%7B%7D"));
  EXPECT_FALSE(router.open("https://kolvane.de/"));

  EXPECT_EQ(shortcut.seen,
            (std::vector<std::string>{"vesmiroapp://kurzbefehl?aktion=messen",
                                      "vesmiroapp://scan?json=%7B%7D", "https://kolvane.de/"}));
  // The link the shortcut handler took never reaches the scan-link routine.
  EXPECT_EQ(scan.seen,
            (std::vector<std::string>{"vesmiroapp://scan?json=%7B%7D", "https://kolvane.de/"}));
}

TEST(OpenURLRouter, EmptySlotsTakeNothing) {
  CountingHandler scan;
  EXPECT_FALSE(OpenURLRouter().open("vesmiroapp://scan?json=1"));
  EXPECT_FALSE(OpenURLRouter({}, scan.slot()).open("vesmiroapp://scan?json=1"));
  EXPECT_EQ(scan.seen.size(), 1u);
}

}  // namespace
}  // namespace vesmiro::app
