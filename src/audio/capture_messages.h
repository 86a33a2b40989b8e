#pragma once

#include <string>
#include <string_view>

// The German texts the capture engine shows the page. They are part of the interface: the page
// shows them as they stand.
namespace vesmiro::audio::messages {

inline constexpr std::string_view kPermission =
    "Vesmiro darf das Mikrofon nicht verwenden. Bitte in den Systemeinstellungen unter "
    "Datenschutz & Sicherheit \u203A Mikrofon Vesmiro einschalten und die Messung neu starten.";
inline constexpr std::string_view kNoInput = "Kein Audioeingang.";
inline constexpr std::string_view kStartFailed = "Die Aufnahme lie\u00DF sich nicht starten.";
inline constexpr std::string_view kOutputFailed = "Die Ausgabe lie\u00DF sich nicht \u00F6ffnen.";

inline constexpr std::string_view kNoRecordingForPlayback =
    "Keine laufende Aufnahme f\u00FCr die Wiedergabe.";
inline constexpr std::string_view kSignalFailed = "Das Signal lie\u00DF sich nicht abspielen.";
inline constexpr std::string_view kToneFailed = "Pr\u00FCfton nicht erzeugbar.";
inline constexpr std::string_view kPcmUnreadable = "PCM-Daten nicht lesbar.";
inline constexpr std::string_view kSignalEmpty = "Signal leer oder Format ung\u00FCltig.";
inline constexpr std::string_view kTrackMissing = "Titel nicht im Paket.";
inline constexpr std::string_view kTrackUnreadable = "Titel nicht lesbar.";
inline constexpr std::string_view kTrackUnconvertible = "Titel nicht umsetzbar.";
inline constexpr std::string_view kUnknownKind = "Unbekannte Wiedergabeart.";

inline constexpr std::string_view kConfigurationChanged =
    "Die Audio-Konfiguration hat sich w\u00E4hrend der Aufnahme ge\u00E4ndert (Ger\u00E4t oder "
    "Ausgabeweg).";
inline constexpr std::string_view kOtherMicrophone =
    "Die Audio-Konfiguration hat sich w\u00E4hrend der Aufnahme ge\u00E4ndert (Ger\u00E4t oder "
    "Ausgabeweg). Das Mikrofon ist nicht mehr der Eingang. Bitte das Mikrofon pr\u00FCfen und "
    "erneut messen.";
inline constexpr std::string_view kRestartFailed = "Der Neustart ist fehlgeschlagen.";
inline constexpr std::string_view kNoDataAfterRestart = " Nach dem Neustart kommen keine Daten.";
inline constexpr std::string_view kOutputChanged =
    "Die Ausgabe hat sich w\u00E4hrend der Messung ge\u00E4ndert (Ger\u00E4t oder Abtastrate). "
    "Bitte erneut messen.";

inline constexpr std::string_view kNoInputFound = "Kein Eingang gefunden.";
inline constexpr std::string_view kNoInputOrOutput = "Kein Eingang oder keine Ausgabe gefunden.";

// "… Eingang jetzt 44100 Hz, 2 Kanal, vorher 48000 Hz."
[[nodiscard]] std::string formatChanged(double newRate, unsigned newChannels, double oldRate);
// The common prefix, a space and the restart's failure text.
[[nodiscard]] std::string restartFailed(std::string_view failureText);
[[nodiscard]] std::string noDataAfterRestart();

}  // namespace vesmiro::audio::messages
