#include "services/intent_runner.h"

#include "support/atomic_file.h"
#include "support/base64.h"
#include "support/text.h"

#include <algorithm>

namespace vesmiro::services {

namespace {

std::string stepChoicesText(std::span<const IntentChoice> choices) {
  std::string text;
  for (const auto& choice : choices) {
    if (!text.empty()) text += ", ";
    text += choice.raw;
  }
  return text;
}

}  // namespace

support::Expected<PageCall> pageCallFor(const IntentDefinition& intent,
                                        const std::optional<RoomEntity>& room,
                                        const IntentArguments& arguments,
                                        const std::optional<std::string>& fileText) {
  PageParameters parameters;
  if (intent.room != RoomParameter::none) parameters["id"] = room ? room->id : std::string();
  if (!intent.stepChoices.empty()) {
    std::string_view step = intent.stepChoices.front().raw;
    if (arguments.step) {
      auto chosen = std::find_if(intent.stepChoices.begin(), intent.stepChoices.end(),
                                 [&](const IntentChoice& c) { return c.raw == *arguments.step; });
      if (chosen == intent.stepChoices.end())
        return support::fail("Diesen Schritt kennt Vesmiro nicht. M\u00F6glich sind: " +
                             stepChoicesText(intent.stepChoices) + ".");
      step = chosen->raw;
    }
    parameters[std::string(intent.stepParameter)] = std::string(step);
  }
  if (intent.fixedStep)
    parameters[std::string(intent.stepParameter)] = std::string(*intent.fixedStep);
  if (intent.takesName) parameters["name"] = arguments.name.value_or("");
  if (intent.takesFile) {
    parameters["name"] = arguments.file ? arguments.file->filename().string() : std::string();
    parameters["text"] = fileText.value_or("");
  }
  return PageCall{std::string(intent.pageAction), std::move(parameters)};
}

ExportedFile exportedFile(const PageReply& answer) {
  std::string bytes = answer.text.value_or("");
  // A binary file (an impulse response as WAV) comes as Base64 instead of text.
  if (answer.base64) bytes = support::base64Decode(*answer.base64).value_or("");
  return ExportedFile{
      .name = answer.name.value_or(std::string(kDefaultExportName)),
      .text = std::move(bytes),
  };
}

IntentRunner::IntentRunner(PerformInPage& performInPage, RoomQuery rooms)
    : performInPage_(performInPage), rooms_(std::move(rooms)) {}

void IntentRunner::run(const IntentDefinition& intent, IntentArguments arguments,
                       std::function<void(IntentOutcome)> done) {
  std::optional<RoomEntity> room;
  if (intent.room != RoomParameter::none && arguments.room) {
    auto found = rooms_.entities({*arguments.room});
    if (found.empty()) return done(support::fail(std::string(kRoomUnknownText)));
    room = std::move(found.front());
  } else if (intent.room == RoomParameter::required) {
    return done(support::fail(std::string(kRoomMissingText)));
  }

  if (intent.returnsStatus) return done(IntentResult{.text = roomStatusText(*room)});

  std::optional<std::string> fileText;
  if (intent.takesFile && (arguments.file || !intent.fileOptional)) {
    if (!arguments.file) return done(support::fail(std::string(kFileMissingText)));
    auto bytes = support::readFile(*arguments.file);
    if (!bytes || !support::isValidUtf8(*bytes))
      return done(support::fail(std::string(kUnreadableFileText)));
    fileText = std::move(*bytes);
  }

  auto call = pageCallFor(intent, room, arguments, fileText);
  if (!call) return done(std::unexpected(call.error()));
  bool returnsFile = intent.returnsFile;
  bool printsAnswer = intent.printsAnswer;
  performInPage_(std::move(call->action), std::move(call->parameters),
                 [returnsFile, printsAnswer, done = std::move(done)](PageAnswer answer) {
                   if (!answer) return done(std::unexpected(answer.error()));
                   IntentResult result;
                   if (returnsFile) result.file = exportedFile(*answer);
                   if (printsAnswer) result.text = answer->shown;
                   done(std::move(result));
                 });
}

}  // namespace vesmiro::services
