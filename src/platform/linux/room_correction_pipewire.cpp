#include "platform/linux/room_correction_pipewire.h"

#include "platform/linux/pipewire_filter_chain.h"
#include "platform/linux/pulse_audio_queries.h"
#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesmiro::platform::linux_backend {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// pw-dump and pw-cli answer within a fraction of a second; a daemon that hangs must not hang
// the request that asked.
constexpr auto kToolTimeout = std::chrono::seconds(5);

// The program's environment with `extra` ("NAME=value") in place of what it names: a name
// set twice would leave the child to pick one, and getenv(3) takes the first.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    std::string_view name = nameOf(*entry);
    if (std::none_of(extra.begin(), extra.end(),
                     [&](const std::string& added) { return nameOf(added) == name; }))
      environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs a tool of the sound server to its end and answers what it wrote, or none when it could
// not run, failed or took longer than kToolTimeout.
std::optional<std::string> outputOf(std::vector<std::string> arguments,
                                    std::vector<std::string> environment) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = pointersTo(arguments);
  auto envp = pointersTo(environment);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  bool late = false;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
    char buffer[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{.fd = pipe[0], .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
        late = true;
        ::kill(pid, SIGKILL);
        break;
      }
      ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(pipe[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// The processes whose command line is exactly `program -c config`: ours, whether this run of
// the program started them or the autostart entry did.
std::vector<pid_t> correctionProcesses(const std::filesystem::path& config) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = support::readFile(entry.path() / "cmdline").value_or("");
    // Arguments end with NUL bytes: the last two are "-c" and the configuration.
    std::string tail = std::string("-c") + '\0' + config.string() + '\0';
    if (commandLine.size() >= tail.size() && commandLine.ends_with(tail))
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

bool isPipeWire(const PulseServerDefaults& defaults) {
  return defaults.serverName.find("PipeWire") != std::string::npos;
}

}  // namespace

std::string missingOutputText(const std::string& description) {
  return "Das Ausgabeger\u00E4t \u201E" + description + "\u201C ist nicht da.";
}

CorrectionFiles CorrectionFiles::standard() {
  auto config = configHome();
  return {config / "vesmiro" / "raumkorrektur.conf",
          config / "pipewire" / "pipewire.conf.d" / "vesmiro-raumkorrektur.conf",
          config / "vesmiro" / "raumkorrektur.json",
          config / "autostart" / "vesmiro-raumkorrektur.desktop"};
}

PipeWireRoomCorrection::PipeWireRoomCorrection(std::shared_ptr<PulseConnection> connection,
                                               PipeWireCorrectionOptions options)
    : connection_(std::move(connection)), options_(std::move(options)) {}

std::optional<PipeWireRoomCorrection::Remembered> PipeWireRoomCorrection::remembered() const {
  std::error_code error;
  if (!std::filesystem::exists(options_.files.state, error)) return std::nullopt;
  auto parsed =
      nlohmann::json::parse(support::readFile(options_.files.state).value_or(""), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return Remembered{parsed.value("target", ""), parsed.value("previousDefault", "")};
}

bool PipeWireRoomCorrection::sinkPresent() {
  return pulseDeviceInfo(*connection_, PulseDirection::output, std::string(kCorrectionSinkName))
      .has_value();
}

bool PipeWireRoomCorrection::waitForSink(bool present) {
  auto deadline = std::chrono::steady_clock::now() + options_.settle;
  for (;;) {
    if (sinkPresent() == present) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

CorrectionState PipeWireRoomCorrection::state() {
  CorrectionState state;
  auto defaults = pulseServerDefaults(*connection_);
  if (!defaults) return state;
  state.server = isPipeWire(*defaults) ? SoundServerKind::pipeWire : SoundServerKind::pulseAudio;
  if (state.server != SoundServerKind::pipeWire) return state;
  endCutOffProcess();
  state.installed = sinkPresent();
  if (state.installed) state.sink = kCorrectionSinkName;
  if (auto known = remembered()) {
    state.target = known->target;
    state.previousDefault = known->previousDefault;
    if (auto info = pulseDeviceInfo(*connection_, PulseDirection::output, known->target))
      state.targetDescription = info->description.empty() ? info->name : info->description;
  }
  return state;
}

std::optional<std::string> PipeWireRoomCorrection::bypassTarget() {
  auto defaults = pulseServerDefaults(*connection_);
  if (!defaults || defaults->sink != kCorrectionSinkName) return std::nullopt;
  auto known = remembered();
  if (!known) return std::nullopt;
  auto info = pulseDeviceInfo(*connection_, PulseDirection::output, known->target);
  if (!info) return std::nullopt;
  return info->description.empty() ? info->name : info->description;
}

// The processes were started twice forked (or by the session), so none is our child to reap:
// each is gone once the system has ended it.
void PipeWireRoomCorrection::endProcesses() {
  auto running = correctionProcesses(options_.files.configuration);
  for (pid_t pid : running) ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + options_.settle;
  while (!correctionProcesses(options_.files.configuration).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kPollInterval);
}

// The daemon's module objects that are the correction it loaded from the drop-in at its start.
std::vector<std::uint32_t> PipeWireRoomCorrection::daemonCopies() {
  std::vector<std::uint32_t> found;
  auto dump = outputOf({options_.dumpProgram}, environmentWith(options_.environment));
  if (!dump) return found;
  auto objects = nlohmann::json::parse(*dump, nullptr, false);
  if (!objects.is_array()) return found;
  const std::string marker = "node.name = \"" + std::string(kCorrectionSinkName) + "\"";
  try {
    for (const auto& object : objects) {
      if (!object.is_object() || object.value("type", "") != "PipeWire:Interface:Module") continue;
      const auto info = object.value("info", nlohmann::json::object());
      const auto args = info.value("args", nlohmann::json());
      if (info.value("name", "") == "libpipewire-module-filter-chain" && args.is_string() &&
          args.get<std::string>().find(marker) != std::string::npos &&
          object.value("id", nlohmann::json()).is_number_unsigned())
        found.push_back(object["id"].get<std::uint32_t>());
    }
  } catch (const nlohmann::json::exception&) {
    // A listing of another shape names no copy of ours.
  }
  return found;
}

// Destroying the module object unloads the module from the running daemon, which takes its
// nodes with it: no restart of the user's sound server.
void PipeWireRoomCorrection::unloadFromDaemon() {
  for (std::uint32_t id : daemonCopies())
    (void)outputOf({options_.cliProgram, "destroy", std::to_string(id)},
                   environmentWith(options_.environment));
}

// A `pipewire -c` process does not notice that its daemon went: it stays, idle, when the daemon
// restarts and loads the drop-in's copy itself. Such a process is of no use any more.
void PipeWireRoomCorrection::endCutOffProcess() {
  if (correctionProcesses(options_.files.configuration).empty() || daemonCopies().empty()) return;
  endProcesses();
}

// The process is started in a session of its own, twice forked, so that it belongs to no one
// here and goes on when the program ends.
support::Expected<void> PipeWireRoomCorrection::startProcess() {
  auto environment = environmentWith(options_.environment);
  auto envp = pointersTo(environment);
  std::vector<std::string> arguments = {options_.pipewireProgram, "-c",
                                        options_.files.configuration.string()};
  auto argv = pointersTo(arguments);

  pid_t child = ::fork();
  if (child < 0) return support::fail("fork failed");
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {};
}

void PipeWireRoomCorrection::removeFiles() {
  const auto& files = options_.files;
  std::error_code ignored;
  for (const auto* file : {&files.configuration, &files.dropIn, &files.state, &files.autostart})
    std::filesystem::remove(*file, ignored);
  // Folders go too when our file was all they held; removing a folder that holds anything
  // fails and keeps it.
  for (const auto& folder : {files.autostart.parent_path(), files.dropIn.parent_path(),
                             files.dropIn.parent_path().parent_path()})
    std::filesystem::remove(folder, ignored);
}

support::Expected<CorrectionState> PipeWireRoomCorrection::apply(
    const CorrectionFilters& filters, const std::string& targetDescription) {
  auto defaults = pulseServerDefaults(*connection_);
  if (!defaults) return support::fail(std::string(kNoSoundServerText));
  if (!isPipeWire(*defaults)) return support::fail(std::string(kPulseAudioOnlyText));
  auto known = remembered();

  // The device: the one named, else the default output, else (the correction being the
  // default) the device behind it.
  std::string target;
  if (!targetDescription.empty()) {
    auto devices = listPulseDevices(*connection_);
    if (!devices) return support::fail(std::string(kNoSoundServerText));
    for (const auto& device : *devices) {
      if (device.direction != PulseDirection::output || device.name == kCorrectionSinkName)
        continue;
      if (device.description == targetDescription || device.name == targetDescription) {
        target = device.name;
        break;
      }
    }
    if (target.empty()) return support::fail(missingOutputText(targetDescription));
  } else if (defaults->sink != kCorrectionSinkName) {
    target = defaults->sink;
  } else if (known) {
    target = known->target;
  }
  if (target.empty()) return support::fail(std::string(kCorrectionFailedText));
  std::string previousDefault = defaults->sink != kCorrectionSinkName ? defaults->sink
                                : known                               ? known->previousDefault
                                                                      : target;

  endProcesses();
  unloadFromDaemon();
  // A correction that stays (a daemon that refused to unload its copy) would stand beside the
  // new one under the same name; it is better kept alone, as it was.
  if (!waitForSink(false)) return support::fail(std::string(kCorrectionFailedText));
  // Earlier versions started the process at each login from an autostart entry; the daemon
  // loads the drop-in now, and both would make two corrections.
  std::error_code error;
  std::filesystem::remove(options_.files.autostart, error);
  std::filesystem::create_directories(options_.files.configuration.parent_path(), error);
  std::filesystem::create_directories(options_.files.dropIn.parent_path(), error);
  nlohmann::json remember{{"target", target}, {"previousDefault", previousDefault}};
  if (!support::writeFileAtomically(options_.files.configuration,
                                    filterChainProcessConfig(filters, target), 0600) ||
      !support::writeFileAtomically(options_.files.state, remember.dump(), 0600) ||
      !support::writeFileAtomically(options_.files.dropIn, filterChainDropIn(filters, target),
                                    0600)) {
    removeFiles();
    return support::fail(std::string(kCorrectionFailedText));
  }
  // The running daemon reads its drop-ins only when it starts, so the process carries the
  // correction until then; from its next start on, the daemon carries it itself.
  if (!startProcess() || !waitForSink(true)) {
    removeFiles();
    endProcesses();
    return support::fail(std::string(kCorrectionFailedText));
  }
  (void)setPulseDefaultSink(*connection_, std::string(kCorrectionSinkName));
  return state();
}

support::Expected<CorrectionState> PipeWireRoomCorrection::remove() {
  auto defaults = pulseServerDefaults(*connection_);
  auto known = remembered();
  // The drop-in goes first, so that a daemon starting meanwhile finds nothing to load.
  removeFiles();
  endProcesses();
  unloadFromDaemon();
  bool gone = waitForSink(false);
  // The previous default comes back when it is still there and nothing else was chosen since.
  if (defaults && known && !known->previousDefault.empty() &&
      (defaults->sink == kCorrectionSinkName || defaults->sink.empty()))
    (void)setPulseDefaultSink(*connection_, known->previousDefault);
  if (!gone) return support::fail(std::string(kCorrectionNotRemovedText));
  return state();
}

}  // namespace vesmiro::platform::linux_backend
