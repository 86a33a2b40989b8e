/*
 * Picks the members the store needs out of a backup as the parser streams past them, then turns
 * them into an `Envelope` with defaults. The callback just collects values; they are judged after
 * the whole text has been accepted, so damage at the very end still rejects the backup. Shortening
 * the installation never splits a character.
 */
#include "backup/envelope.h"

#include "json_check/stream_check.h"

namespace vesmiro::backup {

std::optional<Envelope> readEnvelope(std::string_view bytes) {
  // A member that occurs twice counts with its last value, as when the object is read whole.
  std::optional<std::string> schema, konto, installation, kind;
  bool storageIsObject = false;
  using Check = json_check::JsonStreamCheck;
  Check check([&](const Check::Member& member) {
    // Stays empty for a value that is not a string, so "konto":"a" followed by "konto":5 ends as
    // absent.
    std::optional<std::string> text;
    if (member.kind == Check::Kind::string) text = std::string(member.text);
    if (member.name == "schema") schema = std::move(text);
    if (member.name == "konto") konto = std::move(text);
    if (member.name == "installation") installation = std::move(text);
    if (member.name == "art") kind = std::move(text);
    if (member.name == "storage") storageIsObject = member.kind == Check::Kind::object;
  });
  bool wellFormed = check.feed(bytes) && check.finish() && check.topLevelIsObject();
  if (!wellFormed || !storageIsObject || schema != kEnvelopeSchema) return std::nullopt;

  Envelope envelope;
  envelope.konto = konto.value_or("");
  envelope.installation =
      std::string(firstCharacters(installation.value_or(""), kInstallationLength));
  const std::string& given = kind.value_or("");
  // Any other text, even "abgeloest", is stored as a daily backup.
  envelope.kind = given == kKindBefore || given == kKindStorageFailure ? given : kKindDaily;
  return envelope;
}

// With "äb" (bytes C3 A4 62) and a count of 1, the inner loop takes A4 along with C3 and the
// result is "ä".
std::string_view firstCharacters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
    ++end;
    // Continuation bytes (10xxxxxx) belong to the character before them.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

}  // namespace vesmiro::backup
