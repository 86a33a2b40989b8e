/*
 * Holds the fixed German sentences for the ways an exchange can fail, as views of literals that
 * the callers copy into a std::string when they build a failure.
 */
#pragma once

#include <string_view>

// What the page shows the user when an exchange with the loudspeaker fails.
namespace vesmiro::transfer::ksd_serial_texts {

inline constexpr std::string_view kNotAnAdapter = "Kein serieller USB-Anschluss.";
inline constexpr std::string_view kInvalidLines =
    "Ung\u00FCltige Zeilen f\u00FCr den Lautsprecher.";
inline constexpr std::string_view kBusy = "Der Anschluss ist von einem anderen Programm belegt.";
inline constexpr std::string_view kCannotOpen = "Anschluss nicht zu \u00F6ffnen.";
inline constexpr std::string_view kCannotConfigure = "Anschluss nicht einzustellen.";
inline constexpr std::string_view kSendingAborted = "Senden an den Lautsprecher abgebrochen.";
// Stands in for an exception thrown during the exchange, whose own text goes only to the log.
inline constexpr std::string_view kConnectionFailed =
    "Die Verbindung zum Lautsprecher ist fehlgeschlagen.";

}  // namespace vesmiro::transfer::ksd_serial_texts
