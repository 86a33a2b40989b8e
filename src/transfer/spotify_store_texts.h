#pragma once

#include <string_view>

// What the user is told when the streaming client's local storage cannot be read or written.
namespace vesmiro::transfer::store_texts {

inline constexpr std::string_view kUnreadable = "Spotifys Speicher ließ sich nicht lesen.";
inline constexpr std::string_view kUnknownCompression =
    "Spotifys Speicher nutzt eine unbekannte Kompression.";
inline constexpr std::string_view kDamaged = "Spotifys Speicher ist beschädigt.";
inline constexpr std::string_view kNotFound =
    "Spotifys Speicher wurde nicht gefunden. Spotify einmal öffnen und wieder schließen.";
inline constexpr std::string_view kUnwritable = "Spotifys Speicher ließ sich nicht schreiben.";
inline constexpr std::string_view kOpenElsewhere = "Spotifys Speicher ist noch geöffnet.";
inline constexpr std::string_view kValuesUnreadable = "Spotify-Werte unlesbar.";

}  // namespace vesmiro::transfer::store_texts
