// The page bridge in the real program: the shipped self-test page, and the web-content stamp
// that clears the web view's caches when the web application changed.

#include "program_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vesmiro::testing {
namespace {

TEST_F(ProgramTest, TheSelfTestPageReportsEveryCheckAndTheProgramEnds) {
  std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  writeDefaults({{"ServerPort", port}});
  startProgram({"-diagnose", "-diagnose-exit"});
  ASSERT_EQ(waitForExit(), 0) << program_->output();
  EXPECT_EQ(diagnosisLines(), (std::vector<std::string>{
                                  "pruefung geraet: ok",
                                  "pruefung schluessel: ok",
                                  "pruefung ereignisse: ok",
                                  "ergebnis: 3 von 3",
                              }))
      << program_->output();
}

// An installation keeps the web-process extension elsewhere than the build tree; the self-test
// only passes when the installed program found and loaded it.
TEST_F(ProgramTest, AnInstalledProgramLoadsItsExtension) {
  TemporaryFolder prefix;
  const std::string install = "cmake --install '" + std::string(VESMIRO_BINARY_DIR) +
                              "' --prefix '" + prefix.path().string() + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  ASSERT_TRUE(std::filesystem::exists(prefix.path() / "lib/vesmiro/webkit-extension"));

  writeDefaults({{"ServerPort", freePort()}});
  program_ = std::make_unique<ProcessGroup>(
      std::vector<std::string>{"xvfb-run", "-a", (prefix.path() / "bin/vesmiro").string(),
                               "-diagnose", "-diagnose-exit"},
      home_.environment(),
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                               "WAYLAND_DISPLAY"},
      home_.root() / "program-output.txt");
  ASSERT_EQ(waitForExit(), 0) << program_->output();
  auto lines = diagnosisLines();
  ASSERT_FALSE(lines.empty()) << program_->output();
  EXPECT_EQ(lines.back(), "ergebnis: 3 von 3") << program_->output();
}

class WebStampTest : public ProgramTest {
 protected:
  WebStampTest() {
    std::filesystem::copy(std::filesystem::path(VESMIRO_SOURCE_DIR) / "tests/e2e/pages/stamp",
                          webRoot_.path(), std::filesystem::copy_options::recursive);
  }

  // Runs the program on the test page until the page has loaded; answers the stored stamp.
  std::optional<std::string> launch() {
    writePort();
    startProgram({"-diagnose-exit", "--web-root", webRoot_.path().string()});
    EXPECT_EQ(waitForExit(), 0) << program_->output();
    EXPECT_EQ(diagnosisLines(), std::vector<std::string>{"geladen"}) << program_->output();
    auto defaults = readDefaults(home_);
    if (!defaults || !defaults->contains("WebStamp")) return std::nullopt;
    return (*defaults)["WebStamp"].get<std::string>();
  }

  void writePort() {
    auto defaults = readDefaults(home_).value_or(nlohmann::json::object());
    defaults["ServerPort"] = freePort();
    writeDefaults(defaults);
  }

  TemporaryFolder webRoot_;
};

TEST_F(WebStampTest, TheStampIsStoredAtFirstLaunchAndChangesWithTheFiles) {
  auto first = launch();
  ASSERT_TRUE(first) << "no stamp after the first launch";
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(launch(), first) << "the same files gave another stamp";

  auto script = webRoot_.path() / "geladen.js";
  std::filesystem::last_write_time(
      script, std::filesystem::last_write_time(script) + std::chrono::seconds(5));
  auto touched = launch();
  ASSERT_TRUE(touched);
  EXPECT_NE(touched, first);
}

}  // namespace
}  // namespace vesmiro::testing
