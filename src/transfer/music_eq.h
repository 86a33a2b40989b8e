#pragma once

#include "platform/script_host.h"
#include "platform/system_log.h"
#include "platform/workspace.h"
#include "support/failure.h"
#include "transfer/music_eq_operations.h"
#include "transfer/music_eq_scripts.h"
#include "transfer/music_presets.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesmiro::transfer {

// The music player's equalizer: scripts while it runs, its preference files around a quit and a
// relaunch. Every operation runs on the equalizer queue, one at a time, so its state needs no
// lock.
class MusicEQ {
 public:
  static constexpr std::string_view kBundleIdentifier = "com.apple.Music";

  // A failure for the user, whose text the page shows as it stands, or one that has only a
  // description for the log (the preference files').
  template <typename T>
  using Result = support::Expected<T>;

  struct Options {
    // How long a quit may take, how often it is checked, and the pause after it, so that the
    // player has written its own preferences before we write ours.
    std::chrono::milliseconds quitTimeout{10'000};
    std::chrono::milliseconds quitPoll{200};
    std::chrono::milliseconds quitSettle{300};
  };

  MusicEQ(platform::ScriptHost& scripts, platform::Workspace& workspace, MusicPresets& presets,
          platform::SystemLog& log, Options options);
  MusicEQ(platform::ScriptHost& scripts, platform::Workspace& workspace, MusicPresets& presets,
          platform::SystemLog& log)
      : MusicEQ(scripts, workspace, presets, log, Options{}) {}

  // The outcome of one request of the page, or the text it shows: a failure that has no text
  // to show is written to the log and answered with the fixed one.
  [[nodiscard]] MusicEqReply answer(const MusicEqRequest& request);

  // Runs one script with the time-out around it; its result as text.
  [[nodiscard]] support::Expected<std::string> runScript(std::string_view script);
  [[nodiscard]] bool isMusicRunning();
  [[nodiscard]] support::Expected<void> quitMusic();
  void relaunchMusic();

  // The operations; each answers the reply's own fields.
  [[nodiscard]] Result<MusicEqApplied> applyOne(const std::string& name, double preamp,
                                                const std::vector<double>& bands);
  [[nodiscard]] Result<MusicEqApplied> applyDirect(
      const std::vector<MusicPresets::Preset>& presets);
  [[nodiscard]] Result<MusicEqRestored> restoreByScript(const std::string& preset, bool enabled,
                                                        const std::string& used,
                                                        const std::vector<double>& bands,
                                                        std::optional<double> preamp);
  [[nodiscard]] Result<MusicEqRestored> restoreDirect(const std::string& preset, bool enabled,
                                                      const std::vector<double>& bands,
                                                      double preamp);
  [[nodiscard]] Result<MusicEqPaused> pause();
  [[nodiscard]] Result<MusicEqState> readState(const std::string& name);

 private:
  [[nodiscard]] Result<MusicEqOutcome> perform(const MusicEqRequest& request);

  platform::ScriptHost& scripts_;
  platform::Workspace& workspace_;
  MusicPresets& presets_;
  platform::SystemLog& log_;
  Options options_;
  // The name the last single apply tried to write; the error text for a refused preset asks the
  // user to create it by hand.
  std::string lastPresetName_;
};

}  // namespace vesmiro::transfer
