/*
 * Edits the music player's preferences through two domains: the equalizer domain holds the preset
 * store, the player domain the selected name and the on/off switch. A write reads the store,
 * merges the given presets in memory, notes the old state for undoing, and only then sets the
 * three values and synchronizes. A restore puts back the selection and switch and, if it has
 * manual values, the leading record; it does not remove presets merged earlier.
 */
#include "transfer/music_presets.h"

#include "support/unicode.h"

#include <algorithm>

namespace vesmiro::transfer {

namespace {

constexpr std::string_view kNothingToTransferText = "Keine Voreinstellung zum Übertragen.";
constexpr std::string_view kStoreMissingText =
    "Die Voreinstellungen der Musik-App wurden nicht gefunden. Musik einmal öffnen, im Equalizer "
    "einen Regler bewegen und erneut übertragen.";
constexpr std::string_view kNotWrittenText =
    "Die Einstellungen der Musik-App ließen sich nicht schreiben.";

}  // namespace

std::vector<PresetRecord> MusicPresets::readStore() {
  // The player may have changed its file since we last looked. A failed read leaves nothing
  // to see, and the store then counts as missing.
  (void)domains_.synchronize(kEqualizerDomain);
  auto value = domains_.value(kEqualizerDomain, kStoreKey);
  if (!value) return {};
  const auto* data = std::get_if<platform::PreferenceData>(&*value);
  // A value of another type counts as missing, just like a store of broken length, so callers need
  // to check only for an empty list.
  if (!data) return {};
  return splitPresetStore(*data);
}

// The first failure ends the check, so the player domain is not synchronized when the equalizer
// domain could not be.
support::Expected<void> MusicPresets::synchronizeBoth() {
  // The store first, so the selection never names a preset that was not written.
  if (!domains_.synchronize(kEqualizerDomain) || !domains_.synchronize(kPlayerDomain))
    return support::fail(std::string(kNotWrittenText));
  return {};
}

support::Expected<MusicPresets::PreviousState> MusicPresets::writePresets(
    const std::vector<Preset>& presets) {
  if (presets.empty()) return support::fail(std::string(kNothingToTransferText));
  std::vector<PresetRecord> records = readStore();
  if (records.empty()) return support::fail(std::string(kStoreMissingText));

  Preset oldLeading = decodePresetRecord(records.front());
  std::vector<std::pair<std::string, PresetRecord>> named;
  // The leading record is not a named preset; it stays out of the merge and the sort and is
  // rebuilt in front below.
  for (auto record = records.begin() + 1; record != records.end(); ++record) {
    std::string name = decodePresetRecord(*record).name;
    bool replaced =
        std::ranges::any_of(presets, [&](const Preset& given) { return given.name == name; });
    if (!replaced) named.emplace_back(std::move(name), std::move(*record));
  }
  for (const auto& preset : presets) named.emplace_back(preset.name, encodePresetRecord(preset));
  // Names that compare as equal keep their order, which puts kept records before the newly given
  // ones.
  std::ranges::stable_sort(named, [](const auto& left, const auto& right) {
    return support::localizedStandardCompare(left.first, right.first) < 0;
  });

  std::vector<PresetRecord> store;
  store.reserve(named.size() + 1);
  store.push_back(encodeLeadingRecord(Preset{
      .name = oldLeading.name, .preamp = presets.front().preamp, .bands = presets.front().bands}));
  for (auto& [name, record] : named) store.push_back(std::move(record));

  // Must be read before the setValue calls below overwrite it. A missing value or one of another
  // type leaves the defaults: no selection, equalizer off.
  PreviousState previous{.leading = std::move(oldLeading)};
  auto selection = domains_.value(kPlayerDomain, kSelectionKey);
  if (selection)
    if (const auto* text = std::get_if<std::string>(&*selection)) previous.selection = *text;
  auto enabled = domains_.value(kPlayerDomain, kSwitchKey);
  if (enabled)
    if (const auto* flag = std::get_if<bool>(&*enabled)) previous.enabled = *flag;

  domains_.setValue(kEqualizerDomain, kStoreKey, joinPresetStore(store));
  domains_.setValue(kPlayerDomain, kSelectionKey, presets.front().name);
  domains_.setValue(kPlayerDomain, kSwitchKey, true);
  VESMIRO_TRY(synchronizeBoth());
  return previous;
}

support::Expected<void> MusicPresets::restoreDirect(const std::string& selection, bool enabled,
                                                    const std::optional<ManualValues>& manual) {
  if (manual && manual->bands.size() == kPresetBandCount) {
    std::vector<PresetRecord> records = readStore();
    // An empty store has no leading record to put back; the selection still goes back.
    if (!records.empty()) {
      // Only the gains are restored; the name is left empty, and the other records go back as they
      // were read.
      records.front() =
          encodeLeadingRecord(Preset{.preamp = manual->preamp, .bands = manual->bands});
      domains_.setValue(kEqualizerDomain, kStoreKey, joinPresetStore(records));
    }
  }
  domains_.setValue(kPlayerDomain, kSelectionKey, selection);
  domains_.setValue(kPlayerDomain, kSwitchKey, enabled);
  return synchronizeBoth();
}

}  // namespace vesmiro::transfer
