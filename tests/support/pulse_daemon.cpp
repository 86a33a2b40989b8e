#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesmiro::testing {

namespace {

using namespace std::chrono_literals;

// pactl answers in milliseconds; a hung one must not hang the test run.
constexpr std::string_view kPactlTimeoutSeconds = "10";
constexpr auto kStartPoll = 20ms;

// Variables that would lead the daemon or pactl to the user's own sound server, session bus or
// X display.
constexpr std::string_view kForeignVariables[] = {
    "PULSE_SERVER", "PULSE_SYSTEM", "PULSE_COOKIE",    "PULSE_SINK",
    "PULSE_SOURCE", "DISPLAY",      "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};

struct Finished {
  int status = -1;
  std::string output;
};

// Runs `arguments` to its end with standard output captured and standard error written to
// `errorFile`.
Finished runToEnd(std::vector<std::string> arguments, const std::filesystem::path& errorFile) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(spawned));
  }
  Finished finished;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    finished.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  while (::waitpid(pid, &finished.status, 0) < 0 && errno == EINTR) {
  }
  return finished;
}

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PulseDaemon::PulseDaemon(std::optional<std::filesystem::path> socket, SoundServer flavour)
    : flavour_(flavour),
      socket_(flavour == SoundServer::pipeWire ? folder_.path() / "pulse" / "native"
                                               : socket.value_or(folder_.path() / "native")),
      server_(serverFor(socket_)) {
  // An empty daemon.conf keeps the machine's settings out; the client side never spawns a
  // daemon of its own.
  folder_.write("daemon.conf", "");
  folder_.write("client.conf", "autospawn = no\n");
  launch();
}

void PulseDaemon::launch() {
  std::vector<std::string> unset(std::begin(kForeignVariables), std::end(kForeignVariables));
  daemon_.reset();
  if (flavour_ == SoundServer::pipeWire) {
    // The session manager links streams to sinks and must see the graph before the pulse
    // server takes clients; it leaves at once without a session bus. Everything runs in one
    // process group, so ending the group ends the bus and all three daemons.
    daemon_.emplace(std::vector<std::string>{"dbus-run-session", "--", "sh", "-c",
                                             "pipewire & sleep 0.5; wireplumber & "
                                             "pipewire-pulse & wait"},
                    isolation(), std::move(unset), folder_.path() / "daemon.log");
    waitUntilAnswering();
    return;
  }
  daemon_.emplace(
      std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                               "--system=no", "--exit-idle-time=-1", "--disallow-exit=no",
                               "--disallow-module-loading=no", "--realtime=no",
                               "--high-priority=no", "--log-target=stderr",
                               "--load=module-native-protocol-unix socket=" + socket_.string()},
      isolation(), std::move(unset), folder_.path() / "daemon.log");
  waitUntilAnswering();
}

PulseDaemon::~PulseDaemon() { stop(); }

std::string PulseDaemon::serverFor(const std::filesystem::path& socket) {
  return "unix:" + socket.string();
}

std::vector<std::string> PulseDaemon::environment() const { return {"PULSE_SERVER=" + server_}; }

// Every file the daemon and pactl keep (runtime, state, cookie, config) lands in the folder.
std::vector<std::string> PulseDaemon::isolation() const {
  const auto& root = folder_.path();
  if (flavour_ == SoundServer::pipeWire)
    return {"HOME=" + root.string(),
            "XDG_RUNTIME_DIR=" + root.string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_STATE_HOME=" + (root / "state").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "PULSE_CLIENTCONFIG=" + (root / "client.conf").string()};
  return {"HOME=" + root.string(),
          "XDG_RUNTIME_DIR=" + root.string(),
          "PULSE_RUNTIME_PATH=" + root.string(),
          "PULSE_STATE_PATH=" + (root / "state").string(),
          "PULSE_CONFIG_PATH=" + (root / "config").string(),
          "PULSE_CONFIG=" + (root / "daemon.conf").string(),
          "PULSE_CLIENTCONFIG=" + (root / "client.conf").string()};
}

unsigned PulseDaemon::loadModule(std::string_view module, std::string_view arguments) {
  std::vector<std::string> command{"load-module", std::string(module)};
  if (!arguments.empty()) command.emplace_back(arguments);
  std::string answer = pactl(std::move(command));
  unsigned index = 0;
  auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), index);
  if (error != std::errc() || end == answer.data())
    throw std::runtime_error("load-module " + std::string(module) + " answered: " + answer);
  return index;
}

unsigned PulseDaemon::loadNullSink(std::string_view name) {
  return loadModule("module-null-sink", "sink_name=" + std::string(name));
}

void PulseDaemon::unloadModule(unsigned module) {
  pactl({"unload-module", std::to_string(module)});
}

std::string PulseDaemon::pactl(std::vector<std::string> arguments) const {
  // env(1) sets the private folders and drops the user's variables for pactl alone.
  std::vector<std::string> command{"env"};
  for (auto name : kForeignVariables) command.insert(command.end(), {"-u", std::string(name)});
  auto variables = isolation();
  command.insert(command.end(), variables.begin(), variables.end());
  command.insert(command.end(),
                 {"timeout", std::string(kPactlTimeoutSeconds), "pactl", "-s", server_});
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto errorFile = folder_.path() / "pactl-errors";
  auto finished = runToEnd(std::move(command), errorFile);
  if (!WIFEXITED(finished.status) || WEXITSTATUS(finished.status) != 0) {
    std::string shown;
    for (const auto& argument : arguments) shown += " " + argument;
    throw std::runtime_error("pactl" + shown + " failed: " + contentsOf(errorFile));
  }
  return finished.output;
}

void PulseDaemon::stop() {
  if (daemon_) daemon_->stop();
}

void PulseDaemon::restart() {
  stop();
  launch();
}

void PulseDaemon::waitUntilAnswering() {
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    if (!daemon_->running()) throw std::runtime_error("the sound server ended at start: " + log());
    try {
      // PipeWire's pulse server answers before the session manager has joined the graph, and
      // until it has, no stream gets linked to a sink.
      if (flavour_ == SoundServer::pulseAudio) {
        (void)pactl({"info"});
        return;
      }
      if (pactl({"list", "short", "clients"}).find("wireplumber") != std::string::npos) return;
    } catch (const std::runtime_error&) {
      // Not answering yet.
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the sound server did not answer: " + log());
    std::this_thread::sleep_for(kStartPoll);
  }
}

}  // namespace vesmiro::testing
