/*
 * Changes the streaming client's equalizer by rewriting its preferences file while the client is
 * closed. A request enters through handle, which picks the matching perform overload; apply and
 * restore check their bands and then share writeEqualizer. That method finds the file, quits a
 * running client, waits until its database is released, writes the file, updates the local storage
 * if asked, and relaunches the client at the end. Reading and pausing leave the client running.
 */
#include "transfer/spotify_eq.h"

#include "support/atomic_file.h"
#include "support/text.h"
#include "transfer/spotify_store.h"

#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

namespace vesmiro::transfer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAccountSuffix = "-user";
constexpr std::string_view kPrefsName = "prefs";

constexpr std::string_view kPresetBandsNeeded = "Sechs Bänder je Voreinstellung werden gebraucht.";
constexpr std::string_view kBandsNeeded = "Sechs Bänder werden gebraucht.";
constexpr std::string_view kNotSignedIn =
    "Spotify ist auf diesem Mac nicht angemeldet: keine Einstellungen gefunden. Spotify einmal "
    "öffnen und anmelden.";
// Only where the system asks the user before one program may control another; never on Linux,
// kept for the platforms that do.
constexpr std::string_view kNotPermitted =
    "Vesmiro darf Spotify nicht steuern. In den Systemeinstellungen › Datenschutz & Sicherheit › "
    "Automation bei Vesmiro „Spotify“ einschalten.";
constexpr std::string_view kStillRunning =
    "Spotify ließ sich nicht beenden. Bitte Spotify selbst beenden und erneut übertragen.";
constexpr std::string_view kUnreadable = "Die Einstellungen von Spotify ließen sich nicht lesen.";
constexpr std::string_view kUnwritable =
    "Die Einstellungen von Spotify ließen sich nicht schreiben.";
constexpr std::string_view kNotControllable = "Spotify ließ sich nicht steuern.";
constexpr std::string_view kLogPrefix = "Vesmiro Spotify: ";

std::unexpected<support::Failure> failWith(std::string_view text) {
  return support::fail(std::string(text));
}

// Accepts exactly six numbers and rejects the whole set if one is NaN or infinite, so nothing
// partly filled reaches the preferences.
std::optional<SpotifyBands> sixFiniteBands(const std::vector<double>& numbers) {
  if (numbers.size() != kSpotifyBandCount) return std::nullopt;
  SpotifyBands bands{};
  for (std::size_t band = 0; band < kSpotifyBandCount; ++band) {
    if (!std::isfinite(numbers[band])) return std::nullopt;
    bands[band] = numbers[band];
  }
  return bands;
}

// A file whose time cannot be read loses to one with a known time, yet is still chosen when it is
// the only candidate.
fs::file_time_type modifiedOrDistantPast(const fs::path& file) {
  std::error_code error;
  const auto time = fs::last_write_time(file, error);
  return error ? fs::file_time_type::min() : time;
}

}  // namespace

SpotifyEQ::SpotifyEQ(platform::SpotifyClient& client, platform::SystemLog& log,
                     std::string originKeyPrefix, SpotifyEqTiming timing)
    : client_(client), log_(log), originKeyPrefix_(std::move(originKeyPrefix)), timing_(timing) {}

std::optional<fs::path> SpotifyEQ::findPrefs() {
  std::optional<fs::path> newest;
  // Has a meaning only once newest is set; the comparison below tests newest first for that
  // reason.
  fs::file_time_type newestTime;
  std::error_code error;
  for (fs::directory_iterator it(client_.accountsFolder(), error), end; !error && it != end;
       it.increment(error)) {
    if (!it->path().filename().string().ends_with(kAccountSuffix)) continue;
    const fs::path candidate = it->path() / kPrefsName;
    // Kept apart from the loop's error code, so that one account folder without a readable file
    // does not end the search.
    std::error_code missing;
    if (!fs::exists(candidate, missing)) continue;
    const auto modified = modifiedOrDistantPast(candidate);
    // Strictly later only: of two files modified at the same time the one listed first stays.
    if (!newest || modified > newestTime) {
      newest = candidate;
      newestTime = modified;
    }
  }
  return newest;
}

// Polls until the condition clears or the wait is over. The condition is asked once more at the
// end, so something that went away during the last sleep still counts as gone.
bool SpotifyEQ::quitWithin(const std::function<bool()>& stillThere) {
  const auto deadline = std::chrono::steady_clock::now() + timing_.quitWait;
  while (stillThere() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(timing_.quitPoll);
  return !stillThere();
}

support::Expected<void> SpotifyEQ::quitSpotify() {
  // Only a refused permission ends the attempt here. After any other answer to the request, the
  // wait below decides by whether the client is really gone.
  if (client_.requestQuit(timing_.quitRequestTimeout) ==
      platform::SpotifyClient::QuitRequest::notPermitted)
    return failWith(kNotPermitted);
  if (!quitWithin([this] { return client_.isRunning(); })) return failWith(kStillRunning);
  std::this_thread::sleep_for(timing_.afterQuit);
  return {};
}

void SpotifyEQ::relaunchSpotify() { client_.relaunch(); }

support::Expected<spotify_prefs::EqualizerState> SpotifyEQ::readPrefs(const fs::path& file) {
  auto text = support::readFile(file);
  if (!text || !support::isValidUtf8(*text)) return failWith(kUnreadable);
  return spotify_prefs::readEqualizer(*text);
}

support::Expected<SpotifyEqApplied> SpotifyEQ::writeEqualizer(
    const spotify_prefs::EqualizerState& state, const FollowUp& followUp) {
  // Looked up before quitting, so the client is not closed when there is no file to write.
  const auto prefs = findPrefs();
  if (!prefs) return failWith(kNotSignedIn);

  // Noted before the quit, since it decides both whether the client is relaunched and what the
  // reply says about a restart.
  const bool wasRunning = client_.isRunning();
  if (wasRunning) {
    VESMIRO_TRY(quitSpotify());
  }
  // Once quit, the client comes back on every way out.
  struct Relaunch {
    // Created only after a successful quit, so a client that refused to close is not launched
    // again. The destructor runs when writeEqualizer is left, after the file and local storage
    // work, and also when an exception passes through.
    SpotifyEQ& eq;
    bool armed;
    ~Relaunch() {
      if (armed) eq.relaunchSpotify();
    }
  } relaunch{*this, wasRunning};
  const SpotifyStore::Location store{client_.localStorageFolder(), originKeyPrefix_};
  // A client that did not show itself to the desktop, or did not quit, still has its database
  // open; it would write its preferences over ours when it ends.
  // A quit client's last helper process can outlive it for a moment.
  if (!quitWithin([&store] { return SpotifyStore::openElsewhere(store); }))
    return failWith(kStillRunning);

  // Read only now that the client has closed, so changes it saved while quitting are kept. The old
  // values for undoing come from the same text that is rewritten.
  auto text = support::readFile(*prefs);
  if (!text || !support::isValidUtf8(*text)) return failWith(kUnreadable);
  const spotify_prefs::EqualizerState before = spotify_prefs::readEqualizer(*text);

  std::error_code error;
  const fs::perms mode = fs::status(*prefs, error).permissions();
  // The file's own permission bits are passed on to the atomic write; 0644 stands in when they
  // cannot be read.
  const auto modeBits = error ? 0644 : static_cast<mode_t>(mode & fs::perms::mask);
  if (auto written = support::writeFileAtomically(
          *prefs, spotify_prefs::rewriteEqualizer(*text, state), modeBits);
      !written) {
    // The detailed cause goes to the log, while the caller gets the fixed German text.
    log_.write(std::string(kLogPrefix) + written.error().text);
    return failWith(kUnwritable);
  }

  SpotifyEqApplied applied{.before = {.enabled = before.enabled, .bands = before.bands},
                           .restarted = wasRunning};
  // The local storage is a bonus: its failures never fail the request.
  if (const auto* presets = std::get_if<std::vector<SpotifyPreset>>(&followUp)) {
    if (auto previous = SpotifyStore::transferPresets(store, *presets, *prefs)) {
      applied.shown = true;
      applied.beforePreset = std::move(*previous);
    }
  } else if (const auto* saved = std::get_if<std::string>(&followUp)) {
    // After a successful restore the previous preset is reported as an empty string.
    if (SpotifyStore::restoreSavedPreset(store, *saved, *prefs)) {
      applied.shown = true;
      applied.beforePreset = "";
    }
  }
  return applied;
}

// Checks every preset before the client is touched: one with an empty name or without six finite
// bands rejects the whole request, as does an empty list.
support::Expected<SpotifyEqOutcome> SpotifyEQ::perform(const SpotifyEqApply& apply) {
  std::vector<SpotifyPreset> presets;
  for (const auto& entry : apply.presets) {
    const auto bands = sixFiniteBands(entry.bands);
    if (!bands || entry.name.empty()) return failWith(kPresetBandsNeeded);
    presets.push_back({entry.name, *bands});
  }
  if (presets.empty()) return failWith(kPresetBandsNeeded);
  // Copied out first because the call below moves the list, and the order in which function
  // arguments are evaluated is not fixed.
  const SpotifyBands first = presets.front().bands;
  auto written = writeEqualizer({.enabled = true, .bands = first}, FollowUp(std::move(presets)));
  if (!written) return std::unexpected(written.error());
  return *written;
}

support::Expected<SpotifyEqOutcome> SpotifyEQ::perform(const SpotifyEqRestore& restore) {
  const auto bands = sixFiniteBands(restore.bands);
  if (!bands) return failWith(kBandsNeeded);
  FollowUp followUp;
  // An empty name means there is no saved preset to put back, so only the preferences file is
  // restored.
  if (!restore.preset.empty()) followUp = restore.preset;
  auto written = writeEqualizer({.enabled = restore.enabled, .bands = *bands}, followUp);
  if (!written) return std::unexpected(written.error());
  return SpotifyEqRestored{};
}

support::Expected<SpotifyEqOutcome> SpotifyEQ::perform(const SpotifyEqRead&) {
  SpotifyEqState state{.running = client_.isRunning()};
  const auto prefs = findPrefs();
  // Finding no preferences is a normal answer with found left unset; only a file that exists but
  // cannot be read is a failure.
  if (!prefs) return state;
  auto values = readPrefs(*prefs);
  if (!values) return std::unexpected(values.error());
  state.found = SpotifyEqualizerValues{.enabled = values->enabled, .bands = values->bands};
  return state;
}

// A client that is not running gets no pause call, and the answer is then false.
support::Expected<SpotifyEqOutcome> SpotifyEQ::perform(const SpotifyEqPause&) {
  return SpotifyEqPaused{.paused =
                             client_.isRunning() && client_.pauseIfPlaying(timing_.pauseTimeout)};
}

// Exceptions from the operations end here as a logged message and a general failure. By then,
// unwinding has already relaunched a client that writeEqualizer had quit.
SpotifyEqReply SpotifyEQ::handle(const SpotifyEqRequest& request) {
  try {
    return std::visit([this](const auto& operation) { return perform(operation); }, request);
  } catch (const std::exception& error) {
    log_.write(std::string(kLogPrefix) + error.what());
    return failWith(kNotControllable);
  }
}

}  // namespace vesmiro::transfer
