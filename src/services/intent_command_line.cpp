#include "services/intent_command_line.h"

#include "services/shortcut_link.h"
#include "support/atomic_file.h"
#include "support/text.h"

#include <cstdio>

#include <system_error>

namespace vesmiro::services {

namespace {

constexpr std::string_view kIntentCommand = "intent";
constexpr std::string_view kRoomsCommand = "rooms";
constexpr int kFailureStatus = 1;
// Like other command-line tools, a call that cannot be understood ends with 2.
constexpr int kUsageStatus = 2;

// What the command line prints reaches a terminal, which reads control characters as commands:
// a room named "ESC ] 0 ; … BEL" would set its title, "ESC [ 2 J" clear its screen, and C1
// controls (U+0080 to U+009F) do the same on many terminals. They are shown escaped instead
// ("\x1B", "\u009B"); with `keepLayout` the line breaks and tabs of our own output stay.
std::string terminalText(std::string_view text, bool keepLayout) {
  const std::string repaired = support::repairUtf8(text);
  std::string shown;
  shown.reserve(repaired.size());
  char escaped[8];
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    const auto byte = static_cast<unsigned char>(repaired[i]);
    const bool layout = byte == '\n' || byte == '\t';
    if ((byte < 0x20 && !(keepLayout && layout)) || byte == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else if (byte == 0xC2 && i + 1 < repaired.size() &&
               static_cast<unsigned char>(repaired[i + 1]) < 0xA0) {
      // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
      std::snprintf(escaped, sizeof escaped, "\\u%04X",
                    static_cast<unsigned>(static_cast<unsigned char>(repaired[++i])));
      shown += escaped;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

platform::CommandOutcome forTerminal(platform::CommandOutcome outcome) {
  outcome.output = terminalText(outcome.output, /*keepLayout=*/true);
  outcome.errorOutput = terminalText(outcome.errorOutput, /*keepLayout=*/true);
  return outcome;
}

platform::CommandOutcome failed(std::string text, int status = kFailureStatus) {
  if (!text.ends_with('\n')) text += '\n';
  return platform::CommandOutcome{.exitStatus = status, .errorOutput = std::move(text)};
}

std::string knownIntents() {
  std::string names;
  for (const auto& intent : intentCatalog()) {
    names += names.empty() ? "" : ", ";
    names += intent.name.substr(0, intent.name.size() - std::string_view("Intent").size());
  }
  return names;
}

// The file name the page suggests, reduced to a plain name so that the page cannot write
// outside the folder the user is in.
std::filesystem::path plainFileName(const std::string& suggested) {
  std::filesystem::path name = std::filesystem::path(suggested).filename();
  if (name.empty() || name == "." || name == "..") return std::string(kDefaultExportName);
  return name;
}

}  // namespace

std::optional<support::Expected<IntentCommand>> readIntentCommand(
    const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  IntentCommand command;
  auto usage = [](std::string text) {
    return support::Expected<IntentCommand>(
        support::fail(text + "\n" + std::string(kCommandUsage)));
  };

  if (arguments[0] == kRoomsCommand) {
    command.listRooms = true;
    std::string text;
    for (std::size_t index = 1; index < arguments.size(); ++index)
      text += (index > 1 ? " " : "") + arguments[index];
    if (!text.empty()) command.roomText = std::move(text);
    return command;
  }
  if (arguments[0] != kIntentCommand) return std::nullopt;

  if (arguments.size() < 2)
    return usage("Welcher Kurzbefehl? Bekannt sind: " + knownIntents() + ".");
  command.intent = findIntent(arguments[1]);
  if (command.intent == nullptr)
    return usage("Diesen Kurzbefehl kennt Vesmiro nicht: " + arguments[1] +
                 ". Bekannt sind: " + knownIntents() + ".");

  for (std::size_t index = 2; index < arguments.size(); ++index) {
    std::string option = arguments[index];
    std::optional<std::string> value;
    if (auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    } else if (index + 1 < arguments.size()) {
      value = arguments[++index];
    }
    if (!value) return usage("Nach " + option + " fehlt der Wert.");
    if (option == "--room") {
      command.arguments.room = std::move(value);
    } else if (option == "--step") {
      command.arguments.step = std::move(value);
    } else if (option == "--name") {
      command.arguments.name = std::move(value);
    } else if (option == "--file") {
      command.arguments.file = std::filesystem::path(*value);
    } else {
      return usage("Unbekannte Angabe: " + option + ".");
    }
  }
  return command;
}

IntentCommandLine::IntentCommandLine(IntentRunner& runner, RoomQuery rooms,
                                     platform::SystemLog& log)
    : runner_(runner), rooms_(std::move(rooms)), log_(log) {}

platform::CommandLineHandler::Kind IntentCommandLine::classify(
    const std::vector<std::string>& arguments) const {
  auto command = readIntentCommand(arguments);
  if (!command) return Kind::notACommand;
  // A malformed command only prints its error; nothing needs the window for that.
  if (!*command || (*command)->listRooms || !(*command)->intent->opensApp)
    return Kind::withoutWindow;
  return Kind::withWindow;
}

void IntentCommandLine::run(const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingFolder,
                            std::function<void(platform::CommandOutcome)> print) {
  auto finished = [print = std::move(print)](platform::CommandOutcome outcome) {
    print(forTerminal(std::move(outcome)));
  };
  auto command = readIntentCommand(arguments);
  if (!command) return finished(failed(std::string(kCommandUsage), kUsageStatus));
  if (!*command) return finished(failed(command->error().text, kUsageStatus));
  if ((*command)->listRooms) return finished(listRooms((*command)->roomText));

  IntentArguments intentArguments = (*command)->arguments;
  std::optional<std::filesystem::path> chosenFile;
  if (intentArguments.file) {
    intentArguments.file = workingFolder / *intentArguments.file;
    chosenFile = intentArguments.file;
  }
  const bool exports = (*command)->intent->returnsFile;
  runner_.run(*(*command)->intent, std::move(intentArguments),
              [this, exports, chosenFile, workingFolder,
               finished = std::move(finished)](IntentOutcome outcome) {
                if (!outcome) {
                  if (outcome.error().forUser()) return finished(failed(outcome.error().text));
                  log_.write(std::string(kShortcutLogPrefix) + outcome.error().text);
                  return finished(failed(std::string(kShortcutLinkFailedText)));
                }
                if (exports && outcome->file)
                  return finished(saveExport(*outcome->file, chosenFile, workingFolder));
                platform::CommandOutcome done;
                if (!outcome->text.empty()) done.output = outcome->text + "\n";
                finished(std::move(done));
              });
}

platform::CommandOutcome IntentCommandLine::listRooms(
    const std::optional<std::string>& text) const {
  platform::CommandOutcome outcome;
  for (const auto& room : text ? rooms_.matching(*text) : rooms_.suggested())
    outcome.output += terminalText(room.id, false) + "\t" + terminalText(room.name, false) + "\t" +
                      terminalText(roomSubtitle(room), false) + "\n";
  return outcome;
}

platform::CommandOutcome IntentCommandLine::saveExport(
    const ExportedFile& file, const std::optional<std::filesystem::path>& chosen,
    const std::filesystem::path& workingFolder) {
  std::error_code error;
  std::filesystem::path target;
  if (chosen && !std::filesystem::is_directory(*chosen, error)) {
    target = *chosen;
  } else {
    target = (chosen ? *chosen : workingFolder) / plainFileName(file.name);
    // The page chose this name, not the user: an existing file is kept.
    if (std::filesystem::exists(target, error))
      return failed("Die Datei \u201E" + target.string() +
                    "\u201C gibt es schon. Mit --file l\u00E4sst sich ein anderer Name angeben.");
  }
  if (auto written = support::writeFileAtomically(target, file.text); !written) {
    log_.write(std::string(kSaveLogPrefix) + written.error().text);
    return failed(std::string(kExportFailedText));
  }
  return platform::CommandOutcome{.output = target.string() + "\n"};
}

}  // namespace vesmiro::services
