#pragma once

#include "platform/spotify_client.h"
#include "platform/system_log.h"
#include "support/failure.h"
#include "transfer/spotify_bands.h"
#include "transfer/spotify_eq_operations.h"
#include "transfer/spotify_prefs.h"
#include "transfer/spotify_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesmiro::transfer {

// How long the client gets to go, and how long a pause may take. Tests shorten them.
struct SpotifyEqTiming {
  std::chrono::milliseconds quitRequestTimeout{15'000};
  std::chrono::milliseconds quitWait{10'000};
  std::chrono::milliseconds quitPoll{200};
  // The client's files settle a moment after its process is gone.
  std::chrono::milliseconds afterQuit{300};
  std::chrono::milliseconds pauseTimeout{8'000};
};

// The streaming client's equalizer: reads it from the client's preferences file, writes it
// there while the client is closed (quitting and relaunching it around the write), undoes such a
// write, hands the presets to the client's local storage, and pauses its playback. Runs on the
// equalizer queue, one request at a time; nothing survives between requests.
class SpotifyEQ {
 public:
  SpotifyEQ(platform::SpotifyClient& client, platform::SystemLog& log, std::string originKeyPrefix,
            SpotifyEqTiming timing = {});

  // The outcome of one request, or the text the page shows; never throws.
  [[nodiscard]] SpotifyEqReply handle(const SpotifyEqRequest& request);

  // The preferences file of the account used last, or none.
  [[nodiscard]] std::optional<std::filesystem::path> findPrefs();
  // Asks the client to quit and waits until its process is gone.
  [[nodiscard]] support::Expected<void> quitSpotify();
  // Polls `stillThere` for as long as a quit may take; answers whether it ended.
  [[nodiscard]] bool quitWithin(const std::function<bool()>& stillThere);
  void relaunchSpotify();

 private:
  // What follows a write into the local storage: the presets of an apply, the saved preset of a
  // restore, or nothing.
  using FollowUp = std::variant<std::monostate, std::vector<SpotifyPreset>, std::string>;

  [[nodiscard]] support::Expected<SpotifyEqOutcome> perform(const SpotifyEqApply& apply);
  [[nodiscard]] support::Expected<SpotifyEqOutcome> perform(const SpotifyEqRestore& restore);
  [[nodiscard]] support::Expected<SpotifyEqOutcome> perform(const SpotifyEqRead& read);
  [[nodiscard]] support::Expected<SpotifyEqOutcome> perform(const SpotifyEqPause& pause);
  [[nodiscard]] support::Expected<SpotifyEqApplied> writeEqualizer(
      const spotify_prefs::EqualizerState& state, const FollowUp& followUp);
  [[nodiscard]] support::Expected<spotify_prefs::EqualizerState> readPrefs(
      const std::filesystem::path& file);

  platform::SpotifyClient& client_;
  platform::SystemLog& log_;
  std::string originKeyPrefix_;
  SpotifyEqTiming timing_;
};

}  // namespace vesmiro::transfer
