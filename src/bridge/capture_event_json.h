#pragma once

#include "audio/capture_event.h"
#include "audio/device_reports.h"

#include <nlohmann/json.hpp>

#include <string_view>

// The capture engine's events and the device reports as the JSON the page reads. The page
// compares these objects' keys and numbers as they stand: a whole number stays an integer, a
// rate stays a floating-point number.
namespace vesmiro::bridge {

[[nodiscard]] nlohmann::json captureEventJson(const audio::CaptureEvent& event);
// "done" without the samples, which the event delivery adds.
[[nodiscard]] nlohmann::json captureDoneJson(const audio::CaptureDone& done);
[[nodiscard]] nlohmann::json microphoneStateJson(const audio::MicrophoneState& state);
// The page's name for an access state.
[[nodiscard]] std::string_view microphoneStateName(platform::MicrophoneAccess access);

// The fields of the "inputLevel" answer, before the dispatch adds "event" and "id".
[[nodiscard]] nlohmann::json inputLevelJson(const audio::InputLevelReport& report);
// The fields of the "audioDevices" answer, before the dispatch adds "event" and "id".
[[nodiscard]] nlohmann::json deviceListJson(const audio::DeviceListReport& report);

}  // namespace vesmiro::bridge
