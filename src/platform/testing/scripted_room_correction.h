#pragma once

#include "platform/room_correction.h"

#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// A room correction that keeps what it was asked to install, for tests of the code that asks;
// the sound server's own behaviour is tested against a private PipeWire.
class ScriptedRoomCorrection final : public RoomCorrection {
 public:
  CorrectionState current{.server = SoundServerKind::pipeWire};
  // When set, apply and remove fail with this text.
  std::optional<std::string> failure;
  std::vector<CorrectionFilters> applied;
  std::vector<std::string> targets;
  // The device a measurement passes the correction by to.
  std::optional<std::string> behind;

  CorrectionState state() override { return current; }
  support::Expected<CorrectionState> apply(const CorrectionFilters& filters,
                                           const std::string& targetDescription) override {
    if (failure) return support::fail(*failure);
    applied.push_back(filters);
    targets.push_back(targetDescription);
    current.installed = true;
    current.sink = "effect_input.raumkorrektur";
    current.targetDescription = targetDescription;
    return current;
  }
  support::Expected<CorrectionState> remove() override {
    if (failure) return support::fail(*failure);
    current.installed = false;
    current.sink.clear();
    return current;
  }
  std::optional<std::string> bypassTarget() override {
    return current.installed ? behind : std::nullopt;
  }
};

}  // namespace vesmiro::platform::testing
