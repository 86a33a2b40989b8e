#pragma once

#include <array>
#include <string_view>

namespace vesmiro::services {

// A choice an intent offers: the raw value the page understands and the title users see.
struct IntentChoice {
  std::string_view raw;
  std::string_view title;
};

// The steps of a room's workflow, in their order ("Schritt").
inline constexpr std::string_view kRoomStepTypeName = "Schritt";
inline constexpr std::array<IntentChoice, 7> kRoomSteps{{
    {"overview", "Raummen\u00FC"},
    {"room", "1 Aufma\u00DF"},
    {"measure", "2 Messen"},
    {"analysis", "3 Ergebnis"},
    {"eq", "4 Einstellen"},
    {"check", "5 Pr\u00FCfen"},
    {"report", "6 Bericht"},
}};

// The pages of the account ("Seite").
inline constexpr std::string_view kAccountPageTypeName = "Seite";
inline constexpr std::array<IntentChoice, 4> kAccountPages{{
    {"konto", "Konto"},
    {"abo", "Abo"},
    {"einladung", "Einladung"},
    {"support", "Support"},
}};

// Which measurement to save ("Messung").
inline constexpr std::string_view kMeasureStepTypeName = "Messung";
inline constexpr std::array<IntentChoice, 2> kMeasureSteps{{
    {"measure", "Vorher (Messen)"},
    {"check", "Nachher (Pr\u00FCfen)"},
}};

// The measuring step's level signals ("Signal"), and silence.
inline constexpr std::string_view kSignalTypeName = "Signal";
inline constexpr std::array<IntentChoice, 3> kSignalSteps{{
    {"tone", "Pr\u00FCfton"},
    {"noise", "Rauschen"},
    {"stop", "Aus"},
}};

// The files a room correction is written as ("Format").
inline constexpr std::string_view kFormatTypeName = "Format";
inline constexpr std::array<IntentChoice, 5> kCorrectionFormats{{
    {"pipewire", "PipeWire"},
    {"easyeffects", "EasyEffects"},
    {"camilladsp", "CamillaDSP"},
    {"camillaconfig", "CamillaDSP-Konfiguration"},
    {"text", "Filtertext"},
}};
// Where a check of the correction is measured ("Hörplatz"): the whole set, or one of its seats,
// which is then held against that seat's own prediction.
inline constexpr std::string_view kCheckSeatTypeName = "H\u00F6rplatz";
inline constexpr std::array<IntentChoice, 10> kCheckSeats{{
    {"alle", "Alle Hörplätze"},
    {"1", "Hörplatz 1"},
    {"2", "Hörplatz 2"},
    {"3", "Hörplatz 3"},
    {"4", "Hörplatz 4"},
    {"5", "Hörplatz 5"},
    {"6", "Hörplatz 6"},
    {"7", "Hörplatz 7"},
    {"8", "Hörplatz 8"},
    {"9", "Hörplatz 9"},
}};
inline constexpr std::string_view kTargetTypeName = "Zielkurve";
inline constexpr std::array<IntentChoice, 3> kCorrectionTargets{{
    {"flat", "Gerade"},
    {"house", "Hauskurve"},
    {"curve", "Zielkurve aus Datei"},
}};
inline constexpr std::array<IntentChoice, 2> kMeasurementFormats{{
    {"text", "Text"},
    {"wav", "Impuls als WAV"},
}};

// The views of one measurement ("Ansicht").
inline constexpr std::string_view kViewTypeName = "Ansicht";
inline constexpr std::array<IntentChoice, 9> kAnalysisViews{{
    {"impuls", "Impulsantwort"},
    {"etc", "Energie-Zeit-Kurve"},
    {"sprung", "Sprungantwort"},
    {"phase", "Phase"},
    {"gruppenlaufzeit", "Gruppenlaufzeit"},
    {"wasserfall", "Wasserfall"},
    {"nachhall", "Nachhallzeit"},
    {"klirr", "Klirrfaktor"},
    {"raummoden", "Raummoden"},
}};
inline constexpr std::array<IntentChoice, 2> kSeatSteps{{
    {"add", "Hörplatz hinzufügen"},
    {"new", "Neuer Satz"},
}};
inline constexpr std::string_view kDirectionTypeName = "Richtung";
inline constexpr std::array<IntentChoice, 2> kDeviceDirections{{
    {"input", "Eingang"},
    {"output", "Ausgang"},
}};

}  // namespace vesmiro::services
