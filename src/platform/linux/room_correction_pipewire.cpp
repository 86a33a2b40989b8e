#include "platform/linux/room_correction_pipewire.h"

#include "platform/linux/pipewire_filter_chain.h"
#include "platform/linux/pulse_audio_queries.h"
#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesmiro::platform::linux_backend {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// A string of a desktop entry's Exec key (freedesktop.org's desktop entry format):
// quoted, with the characters that keep a meaning inside quotes escaped and "%" doubled.
// Backslashes in a desktop entry's string values are escapes themselves and are undone before
// the quoting, so each backslash the quoting needs is written twice: a literal backslash
// becomes four.
std::string execArgument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\')
      out += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$')
      out += "\\\\";
    else if (c == '%')
      out += '%';
    if (c != '\\') out += c;
  }
  out += '"';
  return out;
}

std::string autostartEntry(const std::string& program, const std::filesystem::path& config) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vesmiro Raumkorrektur\n"
         "Comment=Filtert den Ton aller Programme f\u00FCr den gemessenen Raum.\n"
         "Exec=" +
         execArgument(program) + " -c " + execArgument(config.string()) +
         "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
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
          config / "autostart" / "vesmiro-raumkorrektur.desktop",
          config / "vesmiro" / "raumkorrektur.json"};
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

// The process is started in a session of its own, twice forked, so that it belongs to no one
// here and goes on when the program ends, as the autostart entry's process would.
support::Expected<void> PipeWireRoomCorrection::startProcess() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  for (const auto& extra : options_.environment) environment.push_back(extra);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = options_.pipewireProgram;
  std::string flag = "-c";
  std::string config = options_.files.configuration.string();
  std::vector<char*> argv = {program.data(), flag.data(), config.data(), nullptr};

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
    ::execvpe(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {};
}

void PipeWireRoomCorrection::removeFiles() {
  std::error_code ignored;
  for (const auto* file :
       {&options_.files.configuration, &options_.files.autostart, &options_.files.state})
    std::filesystem::remove(*file, ignored);
  // The autostart folder goes too when the entry was all it held; removing a folder that
  // holds anything fails and keeps it.
  std::filesystem::remove(options_.files.autostart.parent_path(), ignored);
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
  (void)waitForSink(false);
  std::error_code error;
  std::filesystem::create_directories(options_.files.configuration.parent_path(), error);
  std::filesystem::create_directories(options_.files.autostart.parent_path(), error);
  nlohmann::json remember{{"target", target}, {"previousDefault", previousDefault}};
  if (!support::writeFileAtomically(options_.files.configuration,
                                    filterChainProcessConfig(filters, target), 0600) ||
      !support::writeFileAtomically(options_.files.state, remember.dump(), 0600) ||
      !support::writeFileAtomically(
          options_.files.autostart,
          autostartEntry(options_.pipewireProgram, options_.files.configuration), 0600)) {
    removeFiles();
    return support::fail(std::string(kCorrectionFailedText));
  }
  if (!startProcess() || !waitForSink(true)) {
    endProcesses();
    removeFiles();
    return support::fail(std::string(kCorrectionFailedText));
  }
  (void)setPulseDefaultSink(*connection_, std::string(kCorrectionSinkName));
  return state();
}

support::Expected<CorrectionState> PipeWireRoomCorrection::remove() {
  auto defaults = pulseServerDefaults(*connection_);
  auto known = remembered();
  endProcesses();
  bool gone = waitForSink(false);
  removeFiles();
  // The previous default comes back when it is still there and nothing else was chosen since.
  if (defaults && known && !known->previousDefault.empty() &&
      (defaults->sink == kCorrectionSinkName || defaults->sink.empty()))
    (void)setPulseDefaultSink(*connection_, known->previousDefault);
  if (!gone) return support::fail(std::string(kCorrectionNotRemovedText));
  return state();
}

}  // namespace vesmiro::platform::linux_backend
