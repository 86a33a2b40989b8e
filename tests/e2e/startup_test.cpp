// The real program under Xvfb: it starts with a private home, binds its loopback port and
// serves the web application.

#include "program_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>

namespace vesmiro::testing {
namespace {

TEST_F(ProgramTest, ServesTheWebApplicationOnTheRememberedPort) {
  std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  writeDefaults({{"ServerPort", port}});
  startProgram();
  expectServingOn(port);

  auto response = parseResponse(sendRequest(port, getRoot(port)).received);
  ASSERT_TRUE(response) << "no answer to GET /";
  EXPECT_EQ(response->status, 200) << response->head;
  EXPECT_NE(response->head.find("\r\nContent-Security-Policy:"), std::string::npos)
      << response->head;
  EXPECT_EQ(response->body,
            readWhole(std::filesystem::path(VESMIRO_SOURCE_DIR) / "web" / "index.html"));
}

TEST_F(ProgramTest, FirstLaunchSkipsATakenDefaultPortAndRemembersTheNext) {
  PortHolder taken(48765);
  ASSERT_TRUE(taken.holding()) << "48765 is used by another program on this machine";
  ASSERT_TRUE(PortHolder(48766).holding()) << "48766 is used by another program on this machine";
  startProgram();
  expectServingOn(48766);

  EXPECT_TRUE(waitUntil([&] {
    auto defaults = readDefaults(home_);
    return defaults && defaults->value("ServerPort", 0) == 48766;
  })) << "defaults file: "
      << readWhole(home_.configHome() / "vesmiro" / "defaults.json");
  auto response = parseResponse(sendRequest(48766, getRoot(48766)).received);
  ASSERT_TRUE(response) << "no answer to GET /";
  EXPECT_EQ(response->status, 200) << response->head;
}

// With a session bus the program is one instance: a second launch, with or without a link,
// hands itself to the running one and ends, so no second window or server ever appears.
TEST_F(ProgramTest, ASecondLaunchHandsOverToTheRunningInstance) {
  std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  writeDefaults({{"ServerPort", port}});
  // The second launch waits until the first has bound its port (it registers on the bus
  // before that); both share the private bus and the X display.
  const std::string script =
      "\"$0\" & first=$!\n"
      "until (exec 3<>/dev/tcp/127.0.0.1/" +
      std::to_string(port) +
      ") 2>/dev/null; do\n"
      "  kill -0 $first 2>/dev/null || exit 1; sleep 0.2\n"
      "done\n"
      "timeout 20 \"$0\" 'vesmiroapp://scan?json=%7B%7D'\n"
      "echo \"zweiter Start: $?\"\n"
      "wait $first\n";
  program_ = std::make_unique<ProcessGroup>(
      std::vector<std::string>{"dbus-run-session", "--", "xvfb-run", "-a", "bash", "-c", script,
                               VESMIRO_PROGRAM},
      home_.environment(),
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                               "WAYLAND_DISPLAY"},
      home_.root() / "program-output.txt");

  ASSERT_TRUE(waitUntil(
      [&] {
        return program_->output().find("zweiter Start:") != std::string::npos ||
               !program_->running();
      },
      std::chrono::seconds(45)));
  EXPECT_NE(program_->output().find("zweiter Start: 0"), std::string::npos);
  EXPECT_TRUE(program_->running()) << "the first instance ended";
  auto response = parseResponse(sendRequest(port, getRoot(port)).received);
  ASSERT_TRUE(response) << "the first instance no longer answers";
  EXPECT_EQ(response->status, 200);
}

}  // namespace
}  // namespace vesmiro::testing
