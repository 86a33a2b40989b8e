#include "platform/linux/room_correction_pipewire.h"

#include "platform/linux/pipewire_filter_chain.h"
#include "platform/linux/pulse_audio_queries.h"
#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"
#include "support/crypto.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <span>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
// set twice would leave the child to pick one, and getenv(3) takes the first. With `onlyNeeded`,
// just what a PipeWire client needs is kept, so that nothing of this program's session (tokens,
// sockets, the web processes' settings) lives on in the detached correction process.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra,
                                         bool onlyNeeded = false) {
  static constexpr std::string_view kNeeded[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                                 "PATH", "LANG"};
  static constexpr std::string_view kNeededPrefixes[] = {"PIPEWIRE_", "SPA_"};
  auto needed = [](std::string_view name) {
    return std::ranges::find(kNeeded, name) != std::end(kNeeded) ||
           std::ranges::any_of(kNeededPrefixes,
                               [&](std::string_view prefix) { return name.starts_with(prefix); });
  };
  std::vector<std::string> environment;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    std::string_view name = nameOf(*entry);
    if (onlyNeeded && !needed(name)) continue;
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

// A process as the system knows it for as long as it lives: its id, the kernel's clock ticks
// since boot at its start, and the boot. An id alone may by now name another process.
struct ProcessStamp {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::string boot;
  bool operator==(const ProcessStamp&) const = default;
};

std::string bootId() {
  std::string boot = support::readFile("/proc/sys/kernel/random/boot_id").value_or("");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  return boot;
}

std::optional<ProcessStamp> stampOf(pid_t pid) {
  auto stat = support::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The name in parentheses may hold blanks and parentheses itself; the fields after the
  // last ")" start with the state, and the start time is the 20th of them (proc(5): field 22).
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && (fields >> field); ++index)
    if (index == 22) {
      try {
        return ProcessStamp{pid, std::stoull(field), bootId()};
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  return std::nullopt;
}

// Whether the process's last arguments are "-c" and `config`.
bool runsConfiguration(pid_t pid, const std::filesystem::path& config) {
  std::string commandLine =
      support::readFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  return commandLine.ends_with(std::string("-c") + '\0' + config.string() + '\0');
}

nlohmann::json stampJson(const ProcessStamp& stamp) {
  return {{"pid", stamp.pid}, {"start", stamp.start}, {"boot", stamp.boot}};
}

std::optional<ProcessStamp> stampFrom(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto pid = json.find("pid");
  auto start = json.find("start");
  auto boot = json.find("boot");
  if (pid == json.end() || !pid->is_number_unsigned() || start == json.end() ||
      !start->is_number_unsigned() || boot == json.end() || !boot->is_string())
    return std::nullopt;
  return ProcessStamp{static_cast<pid_t>(pid->get<std::uint64_t>()),
                      start->get<unsigned long long>(), boot->get<std::string>()};
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Names from the sound server are bytes. The state file keeps them exactly, as text when they
// are UTF-8 and as their bytes in hex otherwise, since JSON text can only be UTF-8.
nlohmann::json nameJson(const std::string& name) {
  if (support::isValidUtf8(name)) return name;
  return {{"hex", support::lowerHex(std::as_bytes(std::span(name)))}};
}

std::string nameFrom(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return "";
  if (found->is_string()) return found->get<std::string>();
  if (!found->is_object()) return "";
  auto hex = found->find("hex");
  if (hex == found->end() || !hex->is_string()) return "";
  const auto& digits = hex->get_ref<const std::string&>();
  if (digits.size() % 2 != 0) return "";
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned value = 0;
    for (char digit : digits.substr(i, 2)) {
      value <<= 4;
      if (digit >= '0' && digit <= '9') value |= static_cast<unsigned>(digit - '0');
      else if (digit >= 'a' && digit <= 'f') value |= static_cast<unsigned>(digit - 'a' + 10);
      else return "";
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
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
          config / "autostart" / "vesmiro-raumkorrektur.desktop",
          config / "vesmiro" / "raumkorrektur-prozess.json"};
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
  // A field of another type reads as not known, like a missing one.
  return Remembered{nameFrom(parsed, "target"), nameFrom(parsed, "previousDefault")};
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
    state.target = support::repairUtf8(known->target);
    state.previousDefault = support::repairUtf8(known->previousDefault);
    if (auto info = pulseDeviceInfo(*connection_, PulseDirection::output, known->target))
      state.targetDescription = shownName(*info);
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
  return shownName(*info);
}

// Only the process this program started is ended: one whose arguments merely look like ours
// (another program's "-c" with our file's path) is none of our business. The record names it
// by id, start time and boot; the descriptor opened on it before the check keeps the signal
// from reaching a process that took its id since.
support::UniqueFd PipeWireRoomCorrection::ownProcess() {
  if (options_.files.process.empty()) return {};
  auto record = stampFrom(nlohmann::json::parse(
      support::readFile(options_.files.process).value_or(""), nullptr, false));
  if (!record) return {};
  support::UniqueFd process(pidfdOpen(record->pid));
  if (!process.valid() || stampOf(record->pid) != record ||
      !runsConfiguration(record->pid, options_.files.configuration))
    return {};
  return process;
}

bool PipeWireRoomCorrection::ownProcessRunning() { return ownProcess().valid(); }

// Earlier versions kept no record of their process. The sound server knows which client made
// our sink: a process that both made it and runs our configuration is one of ours.
support::UniqueFd PipeWireRoomCorrection::unrecordedProcess() {
  auto dump = outputOf({options_.dumpProgram}, environmentWith(options_.environment));
  if (!dump) return {};
  auto objects = nlohmann::json::parse(*dump, nullptr, false);
  if (!objects.is_array()) return {};
  auto propsOf = [](const nlohmann::json& object) {
    if (!object.is_object()) return nlohmann::json::object();
    auto info = object.value("info", nlohmann::json::object());
    auto props = info.is_object() ? info.value("props", nlohmann::json::object())
                                  : nlohmann::json::object();
    return props.is_object() ? props : nlohmann::json::object();
  };
  auto numberOf = [](const nlohmann::json& value) -> std::optional<std::int64_t> {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_string()) {
      try {
        return std::stoll(value.get<std::string>());
      } catch (const std::exception&) {
      }
    }
    return std::nullopt;
  };
  std::optional<std::int64_t> client;
  for (const auto& object : objects) {
    auto props = propsOf(object);
    if (props.value("node.name", nlohmann::json()) == kCorrectionSinkName)
      client = numberOf(props.value("client.id", nlohmann::json()));
  }
  if (!client) return {};
  for (const auto& object : objects) {
    if (!object.is_object() || numberOf(object.value("id", nlohmann::json())) != client) continue;
    auto pid = numberOf(propsOf(object).value("application.process.id", nlohmann::json()));
    if (!pid || *pid <= 0) return {};
    support::UniqueFd process(pidfdOpen(static_cast<pid_t>(*pid)));
    if (!process.valid() || !runsConfiguration(static_cast<pid_t>(*pid), options_.files.configuration))
      return {};
    return process;
  }
  return {};
}

// The process was started twice forked, so it is not our child to reap: it is gone once its
// descriptor turns readable.
void PipeWireRoomCorrection::endProcesses() {
  auto process = ownProcess();
  if (!process.valid()) process = unrecordedProcess();
  if (process.valid()) {
    if (::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0) == 0) {
      pollfd ended{.fd = process.get(), .events = POLLIN, .revents = 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(options_.settle);
      while (::poll(&ended, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove(options_.files.process, ignored);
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
  if (!ownProcessRunning() || daemonCopies().empty()) return;
  endProcesses();
}

// The process is started in a session of its own, twice forked, so that it belongs to no one
// here and goes on when the program ends. It gets none of this program's descriptors (the
// sound server's shared memory, pipes to the web processes) and only the environment a client
// of the sound server needs. The middle process reports the id of the last, which is recorded
// so that only this process is ever ended.
support::Expected<void> PipeWireRoomCorrection::startProcess() {
  auto environment = environmentWith(options_.environment, /*onlyNeeded=*/true);
  auto envp = pointersTo(environment);
  std::vector<std::string> arguments = {options_.pipewireProgram, "-c",
                                        options_.files.configuration.string()};
  auto argv = pointersTo(arguments);
  // Worked out before fork: the child may only make async-signal-safe calls.
  rlimit files{};
  const int lastFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return support::fail("pipe failed");

  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return support::fail("fork failed");
  }
  if (child == 0) {
    ::setsid();
    pid_t last = ::fork();
    if (last != 0) {
      (void)!::write(report[1], &last, sizeof last);
      ::_exit(0);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
      for (int fd = 3; fd < lastFd; ++fd) ::close(fd);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(report[1]);
  pid_t started = -1;
  ssize_t got = 0;
  while ((got = ::read(report[0], &started, sizeof started)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof started || started <= 0) return support::fail("fork failed");
  // Recorded at once, while the process cannot have ended and been replaced: it is only reaped
  // by the system once it has ended, and its id is not given out again before that.
  auto stamp = stampOf(started);
  if (!stamp || options_.files.process.empty() ||
      !support::writeFileAtomically(options_.files.process, stampJson(*stamp).dump(), 0600))
    return support::fail("cannot record the correction process");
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

// What the correction's files held before a change, so that a change that fails half-way
// leaves the correction that was there, and files that say so.
PipeWireRoomCorrection::Installed PipeWireRoomCorrection::installed() {
  auto read = [](const std::filesystem::path& file) -> std::optional<std::string> {
    auto bytes = support::readFile(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
  const auto& files = options_.files;
  return {.running = sinkPresent(),
          .configuration = read(files.configuration),
          .dropIn = read(files.dropIn),
          .state = read(files.state)};
}

void PipeWireRoomCorrection::restore(const Installed& before, bool wasDefault) {
  endProcesses();
  const auto& files = options_.files;
  std::error_code ignored;
  for (const auto& [file, bytes] : {std::pair{&files.configuration, &before.configuration},
                                    std::pair{&files.dropIn, &before.dropIn},
                                    std::pair{&files.state, &before.state}}) {
    if (!*bytes || !support::writeFileAtomically(*file, **bytes, 0600))
      std::filesystem::remove(*file, ignored);
  }
  if (!before.running || !before.configuration) return;
  if (startProcess() && waitForSink(true) && wasDefault)
    (void)setPulseDefaultSink(*connection_, std::string(kCorrectionSinkName));
}

support::Expected<CorrectionState> PipeWireRoomCorrection::apply(
    const CorrectionFilters& filters, const std::string& targetDescription) {
  auto defaults = pulseServerDefaults(*connection_);
  if (!defaults) return support::fail(std::string(kNoSoundServerText));
  if (!isPipeWire(*defaults)) return support::fail(std::string(kPulseAudioOnlyText));
  auto known = remembered();

  // The device: the one named, else the default output, else (the correction being the
  // default) the device behind it. The page names devices as shown, with replacement
  // characters for what is not UTF-8; the server is given the device's own name.
  std::string target;
  if (!targetDescription.empty()) {
    auto devices = listPulseDevices(*connection_);
    if (!devices) return support::fail(std::string(kNoSoundServerText));
    for (const auto& device : *devices) {
      if (device.direction != PulseDirection::output || device.name == kCorrectionSinkName)
        continue;
      if (device.description == targetDescription || device.name == targetDescription ||
          shownName(device) == targetDescription) {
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
  // Everything that could fail without touching the installed correction is done first.
  const nlohmann::json remember{{"target", nameJson(target)},
                                {"previousDefault", nameJson(previousDefault)}};
  const std::string stateText = remember.dump();
  const std::string processConfig = filterChainProcessConfig(filters, target);
  const std::string dropIn = filterChainDropIn(filters, target);
  const Installed before = installed();
  const bool wasDefault = defaults->sink == kCorrectionSinkName;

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
  // The running daemon reads its drop-ins only when it starts, so the process carries the
  // correction until then; from its next start on, the daemon carries it itself.
  if (!support::writeFileAtomically(options_.files.configuration, processConfig, 0600) ||
      !support::writeFileAtomically(options_.files.state, stateText, 0600) ||
      !support::writeFileAtomically(options_.files.dropIn, dropIn, 0600) || !startProcess() ||
      !waitForSink(true)) {
    restore(before, wasDefault);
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
