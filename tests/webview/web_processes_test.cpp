// The real program on a page whose script never returns: when the program ends, none of the
// processes it started (web content, network, sandbox, proxies) may go on without it.

#include "support/loopback.h"
#include "support/process.h"
#include "support/temporary_folder.h"
#include "support/temporary_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <thread>

namespace vesmiro::testing {
namespace {

using namespace std::chrono_literals;

// The processes still running in the program's process group: everything it started (web
// content, network, sandbox, proxies) is in it unless it left on purpose, as the detached
// correction process does.
std::vector<pid_t> leftBehind(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0, processGroup = 0;
    fields >> state >> parent >> processGroup;
    if (processGroup == group && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

std::string commandOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(file)), {});
  std::replace(command.begin(), command.end(), '\0', ' ');
  return command;
}

// How the program is ended: by itself (a closed window, here the diagnosis page's end) or by
// the session (a logout sends SIGTERM).
enum class Ending { byItself, bySignal };

void expectNothingLeftBehind(Ending ending) {
  TemporaryHome home;
  TemporaryFolder webRoot;
  (void)webRoot.write("index.html",
                      "<!doctype html><meta charset=\"utf-8\"><title>h</title>"
                      "<script src=\"haengt.js\"></script>");
  // The program hears of the page once; a moment later the page's script hangs for good.
  (void)webRoot.write("haengt.js",
                      "webkit.messageHandlers.vesmiro.postMessage('geladen');\n"
                      "setTimeout(() => { for (;;) {} }, 50);\n");
  std::filesystem::create_directories(home.configHome() / "vesmiro");
  std::ofstream(home.configHome() / "vesmiro" / "defaults.json")
      << nlohmann::json{{"ServerPort", freePort()}}.dump();

  {
    std::vector<std::string> command{VESMIRO_PROGRAM, "--web-root", webRoot.path().string()};
    if (ending == Ending::byItself) command.emplace_back("-diagnose-exit");
    ProcessGroup program(command, home.environment(),
                         {"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "WAYLAND_DISPLAY"},
                         home.root() / "program-output.txt");
    EXPECT_TRUE(waitUntil(
        [&] { return program.output().find("VESMIRO-DIAGNOSE geladen") != std::string::npos; },
        60s))
        << program.output();
    if (ending == Ending::bySignal) {
      std::this_thread::sleep_for(200ms);
      ::kill(program.pid(), SIGTERM);
    }
    ASSERT_TRUE(waitUntil([&] { return !program.running(); }, 30s)) << program.output();
    EXPECT_EQ(program.exitStatus(), 0) << program.output();

    // Helpers that end by themselves once the program is gone may take a moment.
    std::vector<pid_t> left;
    EXPECT_TRUE(waitUntil([&] { return (left = leftBehind(program.pid())).empty(); }, 5s));
    for (pid_t pid : left) ADD_FAILURE() << "left behind: " << pid << " " << commandOf(pid);
    ::kill(-program.pid(), SIGKILL);
  }
}

TEST(WebProcessesTest, NoneOutlivesTheProgramEvenWhenItsPageHangs) {
  expectNothingLeftBehind(Ending::byItself);
}

TEST(WebProcessesTest, NoneOutlivesTheProgramEndedByTheSession) {
  expectNothingLeftBehind(Ending::bySignal);
}

}  // namespace
}  // namespace vesmiro::testing
