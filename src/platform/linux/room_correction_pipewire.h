#pragma once

#include "platform/linux/pulse_audio_connection.h"
#include "platform/room_correction.h"
#include "support/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// Texts the page shows as they stand.
inline constexpr std::string_view kPulseAudioOnlyText =
    "Der Tonserver hier ist PulseAudio. Eine Raumkorrektur f\u00FCr alle Programme richtet "
    "Vesmiro nur unter PipeWire ein; die Filter lassen sich als Datei f\u00FCr andere "
    "Programme speichern.";
inline constexpr std::string_view kNoSoundServerText = "Der Tonserver antwortet nicht.";
inline constexpr std::string_view kCorrectionFailedText =
    "Die Raumkorrektur lie\u00DF sich nicht einrichten.";
inline constexpr std::string_view kCorrectionNotRemovedText =
    "Die Raumkorrektur lie\u00DF sich nicht ganz entfernen.";
[[nodiscard]] std::string missingOutputText(const std::string& description);

// Where the correction lives: the configuration of the process that applies it at once, the
// drop-in that the daemon loads at each of its starts, and what it replaced. `autostart` is
// where earlier versions started the process at each login; it is removed when found.
struct CorrectionFiles {
  std::filesystem::path configuration;  // ~/.config/vesmiro/raumkorrektur.conf
  std::filesystem::path dropIn;     // ~/.config/pipewire/pipewire.conf.d/vesmiro-raumkorrektur.conf
  std::filesystem::path state;      // ~/.config/vesmiro/raumkorrektur.json
  std::filesystem::path autostart;  // ~/.config/autostart/vesmiro-raumkorrektur.desktop
  // Which process carries the correction now: its id, start time and boot.
  std::filesystem::path process;  // ~/.config/vesmiro/raumkorrektur-prozess.json
  [[nodiscard]] static CorrectionFiles standard();
};

struct PipeWireCorrectionOptions {
  CorrectionFiles files = CorrectionFiles::standard();
  // The program that runs the correction's filter-chain as a client of the sound server.
  std::string pipewireProgram = "pipewire";
  // The tools that list the daemon's objects and destroy one.
  std::string dumpProgram = "pw-dump";
  std::string cliProgram = "pw-cli";
  // Added to the environment of that process ("NAME=value"), for a private sound server.
  std::vector<std::string> environment;
  // How long the correction may take to appear or to go.
  std::chrono::milliseconds settle{5000};
};

// The correction as a filter-chain of PipeWire's built-in biquads. The daemon loads it from a
// drop-in each time it starts (at login, after a restart or a crash, with or without systemd or
// desktop autostart); until the daemon's next start, a `pipewire -c` process of its own carries
// it, so that applying takes effect at once without restarting the user's sound server.
// PipeWire's pulse server is asked which server runs and which output is the default, and made
// to use the correction as the default output.
class PipeWireRoomCorrection final : public RoomCorrection {
 public:
  PipeWireRoomCorrection(std::shared_ptr<PulseConnection> connection,
                         PipeWireCorrectionOptions options = {});

  [[nodiscard]] CorrectionState state() override;
  [[nodiscard]] support::Expected<CorrectionState> apply(
      const CorrectionFilters& filters, const std::string& targetDescription) override;
  [[nodiscard]] support::Expected<CorrectionState> remove() override;
  [[nodiscard]] std::optional<std::string> bypassTarget() override;

 private:
  struct Remembered {
    std::string target;
    std::string previousDefault;
  };
  struct Installed {
    bool running = false;
    std::optional<std::string> configuration;
    std::optional<std::string> dropIn;
    std::optional<std::string> state;
  };
  [[nodiscard]] std::optional<Remembered> remembered() const;
  [[nodiscard]] support::UniqueFd ownProcess();
  [[nodiscard]] support::UniqueFd unrecordedProcess();
  [[nodiscard]] bool ownProcessRunning();
  [[nodiscard]] Installed installed();
  void restore(const Installed& before, bool wasDefault);
  [[nodiscard]] bool sinkPresent();
  [[nodiscard]] bool waitForSink(bool present);
  void endProcesses();
  [[nodiscard]] std::vector<std::uint32_t> daemonCopies();
  void unloadFromDaemon();
  void endCutOffProcess();
  [[nodiscard]] support::Expected<void> startProcess();
  void removeFiles();

  std::shared_ptr<PulseConnection> connection_;
  PipeWireCorrectionOptions options_;
};

}  // namespace vesmiro::platform::linux_backend
