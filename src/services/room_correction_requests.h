#pragma once

#include "bridge/event_delivery.h"
#include "bridge/page_services.h"
#include "platform/room_correction.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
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

// The filters of an "apply" message; none when any part is missing or outside the limits, so
// that nothing half-read reaches the sound server.
[[nodiscard]] std::optional<platform::CorrectionFilters> correctionFiltersOf(
    const nlohmann::json& body);

// The page's "correction" messages ("state", "apply", "remove"): each is answered with one
// "correction" event to the web view that asked. Runs on the correction queue.
class RoomCorrectionRequests final : public bridge::RoomCorrectionService {
 public:
  RoomCorrectionRequests(platform::RoomCorrection& correction, bridge::EventDelivery& events)
      : correction_(correction), events_(events) {}

  void handle(const std::string& id, const nlohmann::json& body,
              bridge::WeakWebView webView) override;

  // The answer to one message, for the handler and its tests.
  [[nodiscard]] static nlohmann::json answerFor(platform::RoomCorrection& correction,
                                                const nlohmann::json& body);

 private:
  platform::RoomCorrection& correction_;
  bridge::EventDelivery& events_;
};

}  // namespace vesmiro::services
