/*
 * Holds a fixed table that ties each intent to its spoken phrases, a short title and a symbol
 * name. Callers get a reference to one shared, read-only list; nothing here fills in the
 * placeholders, so that is left to whoever reads the phrases.
 */
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace vesmiro::services {

// The ready-made app shortcuts, for platforms with a shortcuts facility, in the order they are
// offered. In the phrases "{App}" stands for the application's name and "{Raum}" for the
// intent's room; the rest is literal.
struct AppShortcut {
  // These views own no text. The table fills them from string literals, which live as long as the
  // program; a view of a temporary string would dangle.
  std::string_view intent;
  // Every phrase in the table contains {App}, and each intent that uses {Raum} also has a phrase
  // without it.
  std::vector<std::string_view> phrases;
  std::string_view shortTitle;
  std::string_view symbol;
};

[[nodiscard]] inline const std::vector<AppShortcut>& appShortcuts() {
  // Built on the first call and shared by all files that include this header, since a static in an
  // inline function is one object.
  static const std::vector<AppShortcut> shortcuts{
      {"NewRoomIntent",
       {"Raum in {App} erstellen", "Neuer Raum in {App}"},
       "Raum erstellen",
       "plus.square"},
      {"ScanNewRoomIntent",
       {"Neuen Raum mit {App} scannen", "Neuen Raum in {App} scannen"},
       "Neuen Raum scannen",
       "viewfinder"},
      {"ScanRoomIntent", {"Raum mit {App} scannen"}, "Raum scannen", "viewfinder"},
      {"StartMeasurementIntent",
       {"Starte eine Messung mit {App}", "Starte eine Messung in {App}",
        "Starte die Messung mit {App}", "Messung mit {App} starten", "Messung in {App} starten",
        "Mit {App} messen"},
       "Messung starten",
       "waveform"},
      {"SaveMeasurementIntent",
       {"Messung in {App} speichern"},
       "Messung speichern",
       "square.and.arrow.down"},
      {"ExportRoomIntent",
       {"{Raum} in {App} speichern", "Raum in {App} speichern"},
       "Raum speichern",
       "doc.badge.arrow.up"},
      {"OpenRoomIntent",
       {"{Raum} in {App} \u00F6ffnen", "Raum in {App} \u00F6ffnen"},
       "Raum \u00F6ffnen",
       "door.left.hand.open"},
      {"LastMeasurementIntent",
       {"Letzte Messung in {App}", "Letzte {App}-Messung zeigen"},
       "Letzte Messung",
       "clock.arrow.circlepath"},
      {"SettingsValuesIntent",
       {"Einstellwerte f\u00FCr {Raum} in {App}", "Einstellwerte in {App} zeigen"},
       "Einstellwerte",
       "slider.horizontal.3"},
      {"RoomStatusIntent",
       {"Wie weit ist {Raum} in {App}", "Raumstatus in {App}"},
       "Raumstatus",
       "checklist"},
  };
  return shortcuts;
}

}  // namespace vesmiro::services
