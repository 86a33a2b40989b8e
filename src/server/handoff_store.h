#pragma once

#include "server/body_check.h"
#include "support/failure.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesmiro::server {

inline constexpr std::string_view kUnknownLinkText = "Unbekannter oder schon benutzter Link.";
inline constexpr std::string_view kExpiredLinkText =
    "Der Link ist abgelaufen. Auf dem Mac einen neuen QR-Code öffnen.";
inline constexpr std::string_view kAlreadySentText =
    "Für diesen Link wurde schon ein Scan gesendet.";

// Whole seconds since 1970-01-01 00:00 UTC.
using SecondsClock = std::function<std::int64_t()>;
[[nodiscard]] std::int64_t systemSeconds();

// The one-time sessions through which a phone hands a room scan to the page. The page creates a
// session and polls it by its id; the phone uploads once with the token of the session's link.
// Only the token's SHA-256 is kept, so the store never holds a usable credential. Used on the
// server queue only.
class HandoffStore {
 public:
  static constexpr std::int64_t kSessionLifetime = 900;  // seconds
  static constexpr std::size_t kIdBytes = 16;            // 22 characters in the link alphabet
  static constexpr std::size_t kTokenBytes = 32;         // 43 characters

  explicit HandoffStore(SecondsClock now = systemSeconds,
                        std::int64_t sessionLifetime = kSessionLifetime);

  struct Created {
    std::string id;
    std::string token;
    std::int64_t expires = 0;
  };
  // Drops every session that has expired, with or without a scan, then opens a new one. Fails
  // only when the system's random generator does.
  [[nodiscard]] support::Expected<Created> create();

  // The German message that refuses an upload with this token, none when it may go ahead.
  [[nodiscard]] std::optional<std::string_view> checkToken(std::string_view token);

  // Keeps `scan`, the upload's raw bytes, for the token's session once they pass the check and
  // the scan check; answers the German message otherwise. `arrivedCheck`, when given, followed
  // the bytes while they arrived and answers for them without a second pass.
  [[nodiscard]] std::optional<std::string_view> storeUpload(std::string_view token,
                                                            std::string scan,
                                                            BodyCheck* arrivedCheck = nullptr);

  // Whether a session still waits for its upload and has not expired.
  [[nodiscard]] bool anyLive() const;

  enum class Status { waiting, received, expired, unknown };
  struct PollResult {
    Status status = Status::unknown;
    std::string scan;  // the uploaded bytes as they came, for `received`
  };
  [[nodiscard]] PollResult poll(const std::string& id);

 private:
  struct Session {
    std::string tokenHash;
    std::int64_t expires = 0;
    std::optional<std::string> scan;
  };
  [[nodiscard]] Session* sessionFor(std::string_view token);
  [[nodiscard]] std::optional<std::string_view> refusal(const Session* session) const;

  SecondsClock now_;
  std::int64_t sessionLifetime_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace vesmiro::server
