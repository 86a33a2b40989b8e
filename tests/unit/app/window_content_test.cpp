/*
 * Checks which of three window contents follows from an optional base URL, an optional failure
 * text and the diagnose flag. Neither URL nor failure means waiting, a failure alone shows its
 * text, and a base URL leads to a page.
 */
#include "app/window_content.h"

#include <gtest/gtest.h>

namespace vesmiro::app {
namespace {

TEST(WindowContent, FollowsThePublishedServerState) {
  const std::optional<std::string> none;
  const std::optional<std::string> base = "http://localhost:48766/";
  const std::optional<std::string> failure = "Der interne Server findet keinen freien Port.";

  EXPECT_TRUE(std::holds_alternative<platform::WindowWaiting>(windowContent(none, none, false)));

  auto failed = windowContent(none, failure, false);
  // ASSERT rather than EXPECT, because std::get throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<platform::WindowFailure>(failed));
  EXPECT_EQ(std::get<platform::WindowFailure>(failed).text, *failure);

  struct PageCase {
    std::optional<std::string> failure;
    bool diagnose;
    std::string url;
  };
  // A published base URL wins over a failure reported while the page stays served.
  for (const auto& page : {PageCase{none, false, "http://localhost:48766/index.html"},
                           PageCase{none, true, "http://localhost:48766/diagnose.html"},
                           PageCase{failure, false, "http://localhost:48766/index.html"}}) {
    auto content = windowContent(base, page.failure, page.diagnose);
    ASSERT_TRUE(std::holds_alternative<platform::WindowPage>(content)) << page.url;
    EXPECT_EQ(std::get<platform::WindowPage>(content).url, page.url);
  }
}

}  // namespace
}  // namespace vesmiro::app
