#include "services/intent_runner.h"

#include "support/unique_fd.h"
#include "support/base64.h"
#include "support/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

support::Expected<std::string> readIntentFile(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return support::fail(std::string(kUnreadableFileText));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return support::fail(std::string(kUnreadableFileText));
  if (!S_ISREG(info.st_mode)) return support::fail(std::string(kNotARegularFileText));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxIntentFileBytes)
    return support::fail(std::string(kFileTooLargeText));
  // The file may grow while it is read: one byte past the cap is enough to tell.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  while (bytes.size() <= kMaxIntentFileBytes) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return support::fail(std::string(kUnreadableFileText));
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxIntentFileBytes) return support::fail(std::string(kFileTooLargeText));
  if (!support::isValidUtf8(bytes)) return support::fail(std::string(kUnreadableFileText));
  return bytes;
}

IntentRunner::IntentRunner(PerformInPage& performInPage, RoomQuery rooms,
                           platform::MainQueue& mainQueue, Background runInBackground)
    : performInPage_(performInPage),
      rooms_(std::move(rooms)),
      mainQueue_(mainQueue),
      runInBackground_(std::move(runInBackground)) {}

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

  if (intent.takesFile && (arguments.file || !intent.fileOptional)) {
    if (!arguments.file) return done(support::fail(std::string(kFileMissingText)));
    runInBackground_([this, alive = std::weak_ptr(alive_), &intent, room = std::move(room),
                      arguments = std::move(arguments), done = std::move(done)]() mutable {
      auto bytes = readIntentFile(*arguments.file);
      mainQueue_.async([this, alive, &intent, room = std::move(room),
                        arguments = std::move(arguments), done = std::move(done),
                        bytes = std::move(bytes)]() mutable {
        if (alive.expired()) return;
        if (!bytes) return done(std::unexpected(bytes.error()));
        callPage(intent, room, arguments, *bytes, std::move(done));
      });
    });
    return;
  }
  callPage(intent, room, arguments, std::nullopt, std::move(done));
}

void IntentRunner::callPage(const IntentDefinition& intent, const std::optional<RoomEntity>& room,
                            const IntentArguments& arguments,
                            const std::optional<std::string>& fileText,
                            std::function<void(IntentOutcome)> done) {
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
