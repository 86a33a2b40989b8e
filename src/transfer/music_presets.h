#pragma once

#include "platform/preference_domains.h"
#include "support/failure.h"
#include "transfer/music_preset_record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::transfer {

// The music player's stored equalizer presets and its selection, written straight into its
// preferences while it is closed; it reads them when it starts. Records read from the store are
// written back byte for byte, except the leading record, which is rebuilt.
class MusicPresets {
 public:
  using Preset = MusicPreset;

  static constexpr std::string_view kEqualizerDomain = "com.apple.Music.eq";
  static constexpr std::string_view kPlayerDomain = "com.apple.Music";
  static constexpr std::string_view kStoreKey = "eqps:129:EQPresets";
  static constexpr std::string_view kSelectionKey = "eqName";
  static constexpr std::string_view kSwitchKey = "eqEnabled";

  // What the player held before a write, for undoing it.
  struct PreviousState {
    std::string selection;
    bool enabled = false;
    Preset leading;
  };

  // The manual values of a restore: ten bands and a preamp.
  struct ManualValues {
    std::vector<double> bands;
    double preamp = 0;
  };

  explicit MusicPresets(platform::PreferenceDomains& domains) : domains_(domains) {}

  // Merges the presets into the store (a preset of the same name is replaced), selects the first
  // and switches the equalizer on. Failures carry German texts.
  [[nodiscard]] support::Expected<PreviousState> writePresets(const std::vector<Preset>& presets);
  // Puts the manual values back into the leading record (only when ten bands are given), selects
  // `selection` and sets the switch.
  [[nodiscard]] support::Expected<void> restoreDirect(const std::string& selection, bool enabled,
                                                      const std::optional<ManualValues>& manual);

 private:
  [[nodiscard]] std::vector<PresetRecord> readStore();
  [[nodiscard]] support::Expected<void> synchronizeBoth();

  platform::PreferenceDomains& domains_;
};

}  // namespace vesmiro::transfer
