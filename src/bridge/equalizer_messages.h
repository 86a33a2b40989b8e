#pragma once

#include "transfer/music_eq_operations.h"
#include "transfer/spotify_eq_operations.h"

#include <nlohmann/json.hpp>

#include <string>

// The page's "spotifyEq" and "musicEq" messages and their replies. The body's "op" chooses the
// operation ("apply", "restore", "pause"; anything else reads the state). Arguments are read
// leniently: a missing member or one of another type reads as its default, and the equalizer
// answers a request that lacks its values with the text the page shows.
namespace vesmiro::bridge {

[[nodiscard]] transfer::SpotifyEqRequest decodeSpotifyEqRequest(const nlohmann::json& body);
// The "spotifyEq" event: "event", "id", "ok" and the operation's fields or the "message".
[[nodiscard]] nlohmann::json encodeSpotifyEqReply(const std::string& id,
                                                  const transfer::SpotifyEqReply& reply);

// An "apply" with "presets" (of any type) writes them through the preference files; without,
// it writes one preset by script.
[[nodiscard]] transfer::MusicEqRequest decodeMusicEqRequest(const nlohmann::json& body);
// The "musicEq" event: "event", "id", "ok" and the operation's fields or the "message".
[[nodiscard]] nlohmann::json encodeMusicEqReply(const std::string& id,
                                                const transfer::MusicEqReply& reply);

}  // namespace vesmiro::bridge
