#include "app/launch_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesmiro::app {
namespace {

struct LaunchCase {
  std::vector<std::string> arguments;
  bool diagnose;
  bool diagnoseExit;
  std::optional<std::string> webRoot;
  std::vector<std::string> remaining;
};

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += "[" + argument + "]";
  return text;
}

TEST(LaunchOptions, ReadsAndRemovesTheProgramsOwnOptions) {
  const std::vector<LaunchCase> cases = {
      {{"vesmiro"}, false, false, std::nullopt, {"vesmiro"}},
      {{"vesmiro", "-diagnose"}, true, false, std::nullopt, {"vesmiro"}},
      {{"vesmiro", "-diagnose-exit"}, false, true, std::nullopt, {"vesmiro"}},
      {{"vesmiro", "-diagnose-exit", "-diagnose"}, true, true, std::nullopt, {"vesmiro"}},
      // Only an exact match counts; near misses stay for the toolkit to judge.
      {{"vesmiro", "--diagnose", "-diagnosex", "-Diagnose", "diagnose"},
       false,
       false,
       std::nullopt,
       {"vesmiro", "--diagnose", "-diagnosex", "-Diagnose", "diagnose"}},
      {{"vesmiro", "--web-root", "/srv/web"}, false, false, "/srv/web", {"vesmiro"}},
      {{"vesmiro", "--web-root=/srv/web"}, false, false, "/srv/web", {"vesmiro"}},
      // The folder after "--web-root" is taken as it stands, even when it looks like an option.
      {{"vesmiro", "--web-root", "-diagnose"}, false, false, "-diagnose", {"vesmiro"}},
      {{"vesmiro", "--web-root"}, false, false, std::nullopt, {"vesmiro"}},
      {{"vesmiro", "--web-root="}, false, false, std::nullopt, {"vesmiro"}},
      {{"vesmiro", "--web-root", "/a", "--web-root=/b"}, false, false, "/b", {"vesmiro"}},
      // Links to open keep their place among the remaining arguments.
      {{"vesmiro", "vesmiroapp://scan?json=1", "-diagnose", "--web-root", "web", "--verbose"},
       true,
       false,
       "web",
       {"vesmiro", "vesmiroapp://scan?json=1", "--verbose"}},
      // The program's own name is never read as an option.
      {{"-diagnose"}, false, false, std::nullopt, {"-diagnose"}},
      {{}, false, false, std::nullopt, {}},
  };
  for (const auto& testCase : cases) {
    auto arguments = testCase.arguments;
    LaunchOptions options = takeLaunchOptions(arguments);
    SCOPED_TRACE("arguments " + joined(testCase.arguments));
    EXPECT_EQ(options.diagnose, testCase.diagnose);
    EXPECT_EQ(options.diagnoseExit, testCase.diagnoseExit);
    std::optional<std::string> webRoot;
    if (options.webRoot) webRoot = options.webRoot->string();
    EXPECT_EQ(webRoot, testCase.webRoot);
    EXPECT_EQ(arguments, testCase.remaining);
  }
}

}  // namespace
}  // namespace vesmiro::app
