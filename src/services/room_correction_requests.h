#pragma once

#include "bridge/page_requests.h"
#include "bridge/page_services.h"
#include "platform/room_correction.h"

#include <optional>
#include <string_view>

namespace vesmiro::services {

inline constexpr std::string_view kInvalidCorrectionText =
    "Die Filter der Raumkorrektur sind ung\u00FCltig.";
inline constexpr std::string_view kUnknownCorrectionOpText =
    "Diese Anfrage zur Raumkorrektur kennt Vesmiro nicht.";

// Limits of what a page may install: the fit's own limits with room to spare for filters made
// elsewhere, and never more sections than the sound server is asked to run per channel.
inline constexpr std::size_t kMaxCorrectionFilters = 32;
inline constexpr double kMinCorrectionFrequency = 10;
inline constexpr double kMaxCorrectionFrequency = 24000;
inline constexpr double kMaxCorrectionQ = 100;
inline constexpr double kMinCorrectionGainDb = -30;
inline constexpr double kMaxCorrectionGainDb = 20;
inline constexpr double kMinCorrectionPreampDb = -30;

// Whether every part of `filters` lies within the limits above.
[[nodiscard]] bool withinCorrectionLimits(const platform::CorrectionFilters& filters);

// The page's "correction" messages ("state", "apply", "remove"). Runs on the correction queue.
class RoomCorrectionRequests final : public bridge::RoomCorrectionService {
 public:
  explicit RoomCorrectionRequests(platform::RoomCorrection& correction) : correction_(correction) {}

  [[nodiscard]] bridge::CorrectionAnswer answer(const bridge::CorrectionRequest& request) override;

 private:
  platform::RoomCorrection& correction_;
};

}  // namespace vesmiro::services
