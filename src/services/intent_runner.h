#pragma once

#include "services/intent_catalog.h"
#include "services/page_answer.h"
#include "services/perform_in_page.h"
#include "services/room_query.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::services {

inline constexpr std::string_view kUnreadableFileText = "Diese Datei kann Vesmiro nicht lesen.";
inline constexpr std::string_view kDefaultExportName = "Vesmiro Raum.json";
inline constexpr std::string_view kRoomMissingText = "Bitte einen Raum angeben.";
inline constexpr std::string_view kRoomUnknownText = "Diesen Raum kennt Vesmiro nicht.";
inline constexpr std::string_view kFileMissingText = "Bitte eine Datei angeben.";

// What the user gave an intent. A room is named by its id.
struct IntentArguments {
  std::optional<std::string> room;
  std::optional<std::string> step;
  std::optional<std::string> name;
  std::optional<std::filesystem::path> file;
};

// A file an intent hands back: its name and its UTF-8 text.
struct ExportedFile {
  std::string name;
  std::string text;
};

struct IntentResult {
  // The text to show; empty for intents that only act.
  std::string text;
  std::optional<ExportedFile> file;
};

using IntentOutcome = support::Expected<IntentResult>;

// The page action and parameters an intent sends, given its resolved room. Answers an
// failure for the user when a step is not one the intent offers.
struct PageCall {
  std::string action;
  PageParameters parameters;
};
[[nodiscard]] support::Expected<PageCall> pageCallFor(
    const IntentDefinition& intent, const std::optional<RoomEntity>& room,
    const IntentArguments& arguments, const std::optional<std::string>& fileText = std::nullopt);

// The file an export's page answer describes.
[[nodiscard]] ExportedFile exportedFile(const PageReply& answer);

// Runs intents: resolves the room in the stored summary, calls the page and reads its answer.
// The room status answers from the stored summary alone. Main thread only.
class IntentRunner {
 public:
  IntentRunner(PerformInPage& performInPage, RoomQuery rooms);

  void run(const IntentDefinition& intent, IntentArguments arguments,
           std::function<void(IntentOutcome)> done);

 private:
  PerformInPage& performInPage_;
  RoomQuery rooms_;
};

}  // namespace vesmiro::services
