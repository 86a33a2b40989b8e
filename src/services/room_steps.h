#pragma once

#include <array>
#include <optional>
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

// Which measurement to save ("Messung").
inline constexpr std::string_view kMeasureStepTypeName = "Messung";
inline constexpr std::array<IntentChoice, 2> kMeasureSteps{{
    {"measure", "Vorher (Messen)"},
    {"check", "Nachher (Pr\u00FCfen)"},
}};

// The choice whose raw value is `raw`; none when no choice has it.
template <std::size_t N>
[[nodiscard]] constexpr std::optional<IntentChoice> findChoice(
    const std::array<IntentChoice, N>& choices, std::string_view raw) {
  for (const auto& choice : choices)
    if (choice.raw == raw) return choice;
  return std::nullopt;
}

}  // namespace vesmiro::services
