#pragma once

#include "services/intent_catalog.h"
#include "services/page_answer.h"
#include "services/perform_in_page.h"
#include "services/room_query.h"

#include <cstddef>
#include <expected>
#include <memory>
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
inline constexpr std::string_view kNotARegularFileText =
    "Vesmiro liest nur gew\u00F6hnliche Dateien, keine Ger\u00E4te, Pipes oder Ordner.";
inline constexpr std::string_view kFileTooLargeText =
    "Diese Datei ist zu gro\u00DF: Vesmiro liest Dateien bis 8 MB.";
// The page's own cap for the text files it imports (TEXT_LIMITS in web/lib/dsp/text_columns.js),
// so that a file passed with --file is held to the same size as one opened in the window.
inline constexpr std::size_t kMaxIntentFileBytes = 8 * 1024 * 1024;

// Reads a file named with --file: only a regular file of at most kMaxIntentFileBytes, so that a
// FIFO cannot block and a device such as /dev/zero cannot fill the memory. Failures are German.
[[nodiscard]] support::Expected<std::string> readIntentFile(const std::filesystem::path& file);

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
// The room status answers from the stored summary alone. Main thread only; a file the intent
// takes is read on `runInBackground` (a slow disk must not freeze the window) and the intent goes
// on on the main thread.
class IntentRunner {
 public:
  using Background = std::function<void(std::function<void()>)>;
  IntentRunner(PerformInPage& performInPage, RoomQuery rooms, platform::MainQueue& mainQueue,
               Background runInBackground);

  void run(const IntentDefinition& intent, IntentArguments arguments,
           std::function<void(IntentOutcome)> done);

 private:
  void callPage(const IntentDefinition& intent, const std::optional<RoomEntity>& room,
                const IntentArguments& arguments, const std::optional<std::string>& fileText,
                std::function<void(IntentOutcome)> done);

  PerformInPage& performInPage_;
  RoomQuery rooms_;
  platform::MainQueue& mainQueue_;
  Background runInBackground_;
  // Reads still under way hold this weakly and do nothing once the runner is gone.
  std::shared_ptr<IntentRunner*> alive_ = std::make_shared<IntentRunner*>(this);
};

}  // namespace vesmiro::services
