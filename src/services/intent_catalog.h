#pragma once

#include "services/room_steps.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vesmiro::services {

// Whether and how an intent takes a room.
enum class RoomParameter { none, required, optional };

// One intent the program offers: what a shortcuts facility shows of it and how it turns its
// parameters into a page action. The intents are plain data, so every platform's front end
// (the command line on Linux) offers the same ones.
struct IntentDefinition {
  std::string_view name;   // "OpenRoomIntent"
  std::string_view title;  // "Raum öffnen"
  RoomParameter room = RoomParameter::none;
  // The room parameter's title; "Raum" for all of them.
  std::string_view roomTitle = "Raum";
  // The step the user may choose, with its title and type; the first choice is the default.
  std::span<const IntentChoice> stepChoices;
  std::string_view stepTitle;
  // The page's name for the step, chosen or fixed; the account's pages call it "tab".
  std::string_view stepParameter = "step";
  // A step the intent always sends.
  std::optional<std::string_view> fixedStep;
  // An optional "Name" text for the page.
  bool takesName = false;
  // A JSON file ("Datei") whose name and text go to the page.
  bool takesFile = false;
  // Whether running it brings the window up first.
  bool opensApp = true;
  // Whether it may run only while the user's session is unlocked.
  bool needsUnlockedDevice = false;
  // The page action; empty for the one intent that answers from the stored summary.
  std::string_view pageAction;
  // Whether the page's answer is a file to save.
  bool returnsFile = false;
  // Whether the result is the room's status text.
  bool returnsStatus = false;
  // Whether the page's answer is the result, printed as JSON for scripts to read.
  bool printsAnswer = false;
  // Whether the file ("Datei") may be left out.
  bool fileOptional = false;
};

// The intents, in a fixed order: the room's workflow first, then the room correction and the
// measurement's views and files.
[[nodiscard]] const std::vector<IntentDefinition>& intentCatalog();

// The intent called `name`, with or without its "Intent" suffix ("RoomStatus",
// "RoomStatusIntent"); none when there is no such intent.
[[nodiscard]] const IntentDefinition* findIntent(std::string_view name);

}  // namespace vesmiro::services
