#pragma once

#include "bridge/page_requests.h"

#include <nlohmann/json.hpp>

// The services' page messages read from their JSON, and their answers written, in one place.
namespace vesmiro::bridge {

[[nodiscard]] NotificationRequest decodeNotificationRequest(const nlohmann::json& body);
[[nodiscard]] WebSignInRequest decodeWebSignInRequest(const nlohmann::json& body);
[[nodiscard]] CorrectionRequest decodeCorrectionRequest(const nlohmann::json& body);

// The members of a "correction" event besides "event" and "id".
[[nodiscard]] nlohmann::json encodeCorrectionAnswer(const CorrectionAnswer& answer);

}  // namespace vesmiro::bridge
