#pragma once

// The shipped page in the real program, driven from the command line as a user's script drives
// it: `vesmiro intent …` against the running instance, each answer recorded for the test.

#include "program_test.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vesmiro::testing {

// The sinks of `daemon` by name; their states come and go with what plays.
inline std::vector<std::string> sinkNames(const PulseDaemon& daemon) {
  std::vector<std::string> names;
  std::istringstream lines(daemon.pactl({"list", "short", "sinks"}));
  for (std::string line; std::getline(lines, line);) {
    auto start = line.find('\t') + 1;
    names.push_back(line.substr(start, line.find('\t', start) - start));
  }
  return names;
}

// The configuration of a PipeWire process that runs one filter-chain, whose module arguments
// are `args` (the lines inside its braces). It asks for real-time scheduling where the system
// grants it: on a loaded machine a filter that waits for the processor misses its cycles, and a
// sweep through it is recorded with holes.
inline std::string filterChainProcess(const std::string& args) {
  return R"(context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.* = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-rt flags = [ ifexists nofail ] }
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-filter-chain
    args = {
)" + args +
         R"(    }
  }
]
)";
}

// What one command printed and how it ended.
struct Answer {
  int status = -1;
  std::string output;
};

class PageTest : public ProgramTest {
 protected:
  // Runs the program on the shipped page inside a private session bus (so `vesmiro intent`
  // reaches it) and then `steps`, lines of bash that may call `ask NAME ARGUMENTS…` to run the
  // program once more with ARGUMENTS and record its answer under NAME, and `shoot NAME` to save
  // the screen as docs/NAME.png. The window fills the virtual screen, so the screen is the page.
  void run(const std::string& steps, const std::vector<std::string>& extraEnvironment = {}) {
    port_ = freePort();
    ASSERT_NE(port_, 0);
    writeDefaults({{"ServerPort", port_}});
    const std::string web = std::string(VESMIRO_SOURCE_DIR) + "/web";
    const std::string script =
        "program=$0; web=$1; docs=$2; log=$3\n"
        "\"$program\" --web-root \"$web\" & first=$!\n"
        "until (exec 3<>/dev/tcp/127.0.0.1/" +
        std::to_string(port_) +
        ") 2>/dev/null; do\n"
        "  kill -0 $first 2>/dev/null || exit 1; sleep 0.2\n"
        "done\n"
        "ask() { name=$1; shift; out=$(timeout 60 \"$program\" \"$@\" 2>&1); status=$?\n"
        "  printf 'ANTWORT %s %s\\n%s\\nENDE %s\\n' \"$name\" $status \"$out\" \"$name\"; }\n"
        // A sweep the page refuses and offers to measure again (a hole where a loaded machine
        // stalled the playback or the recording) is measured again once, as a user would; the
        // answer of the second sweep is the one that counts.
        "messen() { ask \"$@\"\n"
        "  case \"$status $out\" in 0\\ *) ;; *'rneut messen'*) echo \"WIEDERHOLT $1\"; ask \"$@\";; "
        "esac; }\n"
        // The window paints some time after the page changed; a screen counts once two grabs
        // a second apart agree and it differs from the one before.
        "last=; shoot() { prev=; for i in $(seq 20); do sleep 1\n"
        "  import -window root \"$docs/$1.png\" || return; now=$(identify -format %# "
        "\"$docs/$1.png\")\n"
        "  if [ \"$now\" = \"$prev\" ] && [ \"$now\" != \"$last\" ]; then last=$now; echo \"BILD "
        "$1\"; return; fi\n"
        "  prev=$now; done; }\n" +
        steps + "\necho FERTIG\nkill $first; wait $first\n";
    // An extra entry replaces the home's own of the same name.
    auto environment = home_.environment();
    std::erase_if(environment, [&](const std::string& entry) {
      const auto name = entry.substr(0, entry.find('='));
      return std::ranges::any_of(extraEnvironment, [&](const std::string& extra) {
        return extra.starts_with(name + "=");
      });
    });
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    program_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"dbus-run-session", "--", "xvfb-run", "-a", "-s",
                                 "-screen 0 1100x760x24", "bash", "-c", script, VESMIRO_PROGRAM,
                                 web, std::string(VESMIRO_SOURCE_DIR) + "/docs",
                                 (home_.root() / "program-output.txt").string()},
        environment,
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                                 "WAYLAND_DISPLAY"},
        home_.root() / "program-output.txt");
    ASSERT_TRUE(waitUntil([&] { return !program_->running(); }, std::chrono::seconds(180)))
        << program_->output();
    ASSERT_NE(program_->output().find("FERTIG"), std::string::npos) << program_->output();
  }

  [[nodiscard]] std::map<std::string, Answer> answers() const {
    std::map<std::string, Answer> found;
    const std::string output = program_->output();
    const std::regex head("ANTWORT (\\S+) (\\d+)\n");
    for (std::sregex_iterator match(output.begin(), output.end(), head), end; match != end;
         ++match) {
      const std::string name = (*match)[1];
      const auto start = static_cast<std::size_t>(match->position() + match->length());
      const auto stop = output.find("\nENDE " + name + "\n", start - 1);
      found[name] = Answer{std::stoi((*match)[2]),
                           stop == std::string::npos ? "" : output.substr(start, stop - start)};
    }
    return found;
  }

  // The page reports its own script errors as diagnosis lines beginning with this.
  void expectNoScriptErrors() const {
    for (const auto& line : diagnosisLines())
      EXPECT_FALSE(line.starts_with("seite: fehler")) << line;
  }

  // After "Korrektur aus": the sound server has the sinks it had before, `output` is the default
  // output again, and none of the correction's files is left in the program's home.
  void expectNoCorrectionLeft(const PulseDaemon& daemon,
                              const std::vector<std::string>& sinksBefore,
                              const std::string& output) const {
    EXPECT_EQ(sinkNames(daemon), sinksBefore);
    EXPECT_NE(daemon.pactl({"get-default-sink"}).find(output), std::string::npos);
    const auto config = home_.configHome();
    for (const auto& file :
         {config / "vesmiro" / "raumkorrektur.conf", config / "vesmiro" / "raumkorrektur.json",
          config / "pipewire" / "pipewire.conf.d" / "vesmiro-raumkorrektur.conf",
          config / "autostart"})
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }

  std::uint16_t port_ = 0;
};

// Waits for the page's ready line before the first command, so a failure names the page and
// not the command line.
constexpr const char* kUntilReady =
    "for i in $(seq 150); do grep -q 'VESMIRO-DIAGNOSE seite: bereit' \"$log\" "
    "2>/dev/null && break; sleep 0.2; done\n";

}  // namespace vesmiro::testing
