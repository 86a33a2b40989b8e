#pragma once

#include "audio/playback_request.h"

#include <nlohmann/json.hpp>

namespace vesmiro::bridge {

// The page's "playback" object, read with the lenient argument rules: a missing key or a value
// of another type gives the default, and an object without a known "kind" is an unknown signal.
[[nodiscard]] audio::PlaybackRequest decodePlaybackRequest(const nlohmann::json& playback);

}  // namespace vesmiro::bridge
