#pragma once

#include "server/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::server {

// The reason phrase for a status. Codes outside the table (the server also sends 415 and 502)
// get "OK", which peers of this server have always seen.
[[nodiscard]] std::string_view reasonPhrase(int status);

struct Answer {
  int status = 200;
  std::string contentType;
  std::string body;
  // The announced length; none means the body's own length. A HEAD answer sends no body but
  // announces the file's full length.
  std::optional<std::uint64_t> contentLength;
  std::string cacheControl = "no-store";
  std::optional<std::string> entityTag;
  // Adds the content-security policy although the type is not HTML (worker scripts).
  bool forcePolicy = false;
};

// The bytes of an answer: the header block in its fixed order, then the body.
[[nodiscard]] std::string formatAnswer(const Answer& answer);

void sendAnswer(Connection& connection, const Answer& answer);
// "text/plain" (no charset), "no-store", never the policy line.
void sendTextAnswer(Connection& connection, int status, std::string_view text);
// "application/json; charset=utf-8", "no-store". `body` is the compact JSON text of an object,
// which the route that answers encodes.
void sendJsonAnswer(Connection& connection, int status, std::string body);

}  // namespace vesmiro::server
