#pragma once

#include "platform/application.h"
#include "platform/system_log.h"
#include "services/intent_runner.h"
#include "services/room_query.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::services {

inline constexpr std::string_view kCommandUsage =
    "Aufruf: vesmiro intent NAME [--room ID] [--step SCHRITT] [--name TEXT] [--file PFAD]\n"
    "        vesmiro rooms [TEXT]\n";
inline constexpr std::string_view kExportFailedText = "Die Datei konnte nicht gespeichert werden.";
inline constexpr std::string_view kSaveLogPrefix = "Vesmiro Speichern: ";

// A command as the command line gives it.
struct IntentCommand {
  // "intent NAME …": the intent and its arguments.
  const IntentDefinition* intent = nullptr;
  IntentArguments arguments;
  // "rooms [TEXT]": the text to look for; none lists every room.
  bool listRooms = false;
  std::optional<std::string> roomText;
};

// Reads "intent NAME [--room ID] [--step STEP] [--name TEXT] [--file PATH]" or
// "rooms [TEXT]"; none when the arguments are no command at all, a failure with the text to
// print when they are one but malformed.
[[nodiscard]] std::optional<support::Expected<IntentCommand>> readIntentCommand(
    const std::vector<std::string>& arguments);

// Offers the intents on the command line, since Linux desktops have no shortcuts facility.
class IntentCommandLine final : public platform::CommandLineHandler {
 public:
  IntentCommandLine(IntentRunner& runner, RoomQuery rooms, platform::SystemLog& log);

  [[nodiscard]] Kind classify(const std::vector<std::string>& arguments) const override;
  void run(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder,
           std::function<void(platform::CommandOutcome)> finished) override;

 private:
  [[nodiscard]] platform::CommandOutcome listRooms(const std::optional<std::string>& text) const;
  [[nodiscard]] platform::CommandOutcome saveExport(
      const ExportedFile& file, const std::optional<std::filesystem::path>& chosen,
      const std::filesystem::path& workingFolder);

  IntentRunner& runner_;
  RoomQuery rooms_;
  platform::SystemLog& log_;
};

}  // namespace vesmiro::services
