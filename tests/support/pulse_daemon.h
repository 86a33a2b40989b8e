#pragma once

#include "support/process.h"
#include "support/temporary_folder.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::testing {

// Which sound server answers the PulseAudio protocol: PulseAudio itself, or PipeWire (with
// WirePlumber and its pulse server), which most desktops run today.
enum class SoundServer : std::uint8_t { pulseAudio, pipeWire };

// A private sound server speaking the PulseAudio protocol, for one test or suite: its own
// runtime, state and config folders in a temporary folder, its own socket, no autospawn, none of
// the system's configuration, and no contact with the user's session bus or sound server. Null
// sinks loaded into it are true loopbacks: what is played into sink "room" can be recorded from
// source "room.monitor".
//
// PulseAudio runs as root as well: it only warns when root starts a per-user daemon. PipeWire's
// session manager needs a session bus, so that flavour runs under a private one.
class PulseDaemon {
 public:
  static constexpr std::chrono::seconds kStartTimeout{10};

  // The socket is `<folder>/native` unless `socket` names another path, for tests that hand
  // the address to the code under test before the daemon exists. PipeWire's pulse server always
  // listens on `<folder>/pulse/native`.
  explicit PulseDaemon(std::optional<std::filesystem::path> socket = std::nullopt,
                       SoundServer flavour = SoundServer::pulseAudio);
  explicit PulseDaemon(SoundServer flavour) : PulseDaemon(std::nullopt, flavour) {}
  ~PulseDaemon();

  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // The libpulse server string of a daemon listening on `socket`.
  [[nodiscard]] static std::string serverFor(const std::filesystem::path& socket);
  // The daemon's own runtime folder (its XDG_RUNTIME_DIR), where PipeWire's socket lives.
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  // This daemon's server string ("unix:/tmp/…/native").
  [[nodiscard]] const std::string& server() const { return server_; }
  // What a program under test needs to reach this daemon ("PULSE_SERVER=…").
  [[nodiscard]] std::vector<std::string> environment() const;

  // Loads `module` with `arguments` and answers its index; throws when the daemon refuses.
  [[nodiscard]] unsigned loadModule(std::string_view module, std::string_view arguments = {});
  // A null sink named `name`; its monitor source is `name` + ".monitor". Answers the module
  // index that unloadModule takes.
  [[nodiscard]] unsigned loadNullSink(std::string_view name);
  void unloadModule(unsigned module);

  // Runs pactl against this daemon and answers its standard output; throws with its error
  // output when it fails.
  std::string pactl(std::vector<std::string> arguments) const;

  // Ends the daemon now (the destructor does so too), for tests of a server that goes away.
  void stop();
  // Ends the daemon and starts it again on the same folders, as an update or a crash and the
  // service manager would: what lives in its state and config folders stays, the modules loaded
  // through pactl are gone.
  void restart();
  // What the daemon wrote so far, for failure messages.
  [[nodiscard]] std::string log() const { return daemon_->output(); }

 private:
  [[nodiscard]] std::vector<std::string> isolation() const;
  void launch();
  void waitUntilAnswering();

  SoundServer flavour_;
  TemporaryFolder folder_;
  std::filesystem::path socket_;
  std::string server_;
  std::optional<ProcessGroup> daemon_;
};

}  // namespace vesmiro::testing
