#include "services/intent_catalog.h"

namespace vesmiro::services {

const std::vector<IntentDefinition>& intentCatalog() {
  using enum RoomParameter;
  static const std::vector<IntentDefinition> catalog{
      {.name = "OpenRoomIntent",
       .title = "Raum \u00F6ffnen",
       .room = required,
       .stepChoices = kRoomSteps,
       .stepTitle = kRoomStepTypeName,
       .needsUnlockedDevice = true,
       .pageAction = "openRoom"},
      {.name = "OpenRoomTargetIntent",
       .title = "Raum \u00F6ffnen",
       .room = required,
       .fixedStep = "overview",
       .needsUnlockedDevice = true,
       .pageAction = "openRoom"},
      {.name = "NewRoomIntent",
       .title = "Raum erstellen",
       .takesName = true,
       .pageAction = "newRoom"},
      {.name = "ScanRoomIntent", .title = "Raum scannen", .room = optional, .pageAction = "scan"},
      {.name = "ScanNewRoomIntent", .title = "Neuen Raum scannen", .pageAction = "scanNew"},
      {.name = "StartMeasurementIntent",
       .title = "Messung starten",
       .room = optional,
       .pageAction = "startMeasurement"},
      {.name = "SaveMeasurementIntent",
       .title = "Messung speichern",
       .room = optional,
       .stepChoices = kMeasureSteps,
       .stepTitle = kMeasureStepTypeName,
       .pageAction = "saveMeasurement"},
      {.name = "SaveAufmassIntent",
       .title = "Aufma\u00DF speichern",
       .room = optional,
       .pageAction = "saveAufmass"},
      {.name = "ExportRoomIntent",
       .title = "Raum speichern",
       .room = required,
       .needsUnlockedDevice = true,
       .pageAction = "exportRoom",
       .returnsFile = true},
      {.name = "OpenFileIntent",
       .title = "In Vesmiro \u00F6ffnen",
       .takesFile = true,
       .pageAction = "openFile"},
      {.name = "LastMeasurementIntent",
       .title = "Letzte Messung \u00F6ffnen",
       .pageAction = "lastMeasurement"},
      {.name = "SettingsValuesIntent",
       .title = "Einstellwerte anzeigen",
       .room = required,
       .fixedStep = "eq",
       .needsUnlockedDevice = true,
       .pageAction = "openRoom"},
      {.name = "ReportIntent",
       .title = "Bericht \u00F6ffnen",
       .room = required,
       .fixedStep = "report",
       .needsUnlockedDevice = true,
       .pageAction = "openRoom"},
      {.name = "ProjectsIntent", .title = "Projekte \u00F6ffnen", .pageAction = "openProjects"},
      {.name = "RoomStatusIntent",
       .title = "Raumstatus",
       .room = required,
       .opensApp = false,
       .needsUnlockedDevice = true,
       .returnsStatus = true},
  };
  return catalog;
}

const IntentDefinition* findIntent(std::string_view name) {
  for (const auto& intent : intentCatalog()) {
    std::string_view full = intent.name;
    std::string_view shortName = full.substr(0, full.size() - std::string_view("Intent").size());
    if (name == full || name == shortName) return &intent;
  }
  return nullptr;
}

}  // namespace vesmiro::services
