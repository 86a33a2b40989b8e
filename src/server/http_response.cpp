/*
 * Turns an `Answer` into the bytes of an HTTP/1.1 response and hands them to the connection. The
 * text and JSON helpers only fill in an `Answer`, so every response sent here passes through
 * `formatAnswer`, which builds header and body in one string for a single send. Each response
 * announces that the connection closes.
 */
#include "server/http_response.h"

#include "server/content_security_policy.h"

#include <charconv>

namespace vesmiro::server {

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    case 503:
      return "Service Unavailable";
    default:
      return "OK";
  }
}

std::string formatAnswer(const Answer& answer) {
  std::uint64_t length = answer.contentLength.value_or(answer.body.size());
  // Large enough for any value: a 64-bit length has at most 20 digits, and a 32-bit status at most
  // 11 characters with its sign. `to_chars` writes no terminating zero, so the end pointers mark
  // how much to append.
  char digits[24];
  auto lengthEnd = std::to_chars(digits, digits + sizeof digits, length).ptr;
  char statusDigits[12];
  auto statusEnd =
      std::to_chars(statusDigits, statusDigits + sizeof statusDigits, answer.status).ptr;
  // A prefix test, so "text/html; charset=utf-8" gets the policy too.
  bool policy = answer.forcePolicy || answer.contentType.starts_with("text/html");

  std::string bytes;
  // The 256 is an allowance for the other header text; exceeding it costs a reallocation, not
  // correctness.
  bytes.reserve(256 + answer.body.size() + (policy ? contentSecurityPolicy().size() : 0));
  bytes += "HTTP/1.1 ";
  bytes.append(statusDigits, statusEnd);
  bytes += ' ';
  bytes += reasonPhrase(answer.status);
  bytes += "\r\nContent-Type: ";
  bytes += answer.contentType;
  bytes += "\r\nContent-Length: ";
  bytes.append(digits, lengthEnd);
  bytes += "\r\nCache-Control: ";
  bytes += answer.cacheControl;
  bytes += "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  // The tag is copied as it stands, so the caller supplies the quotes.
  if (answer.entityTag) {
    bytes += "ETag: ";
    bytes += *answer.entityTag;
    bytes += "\r\n";
  }
  if (policy) {
    bytes += "Content-Security-Policy: ";
    bytes += contentSecurityPolicy();
    bytes += "\r\n";
  }
  // Each header line has already ended itself, so this adds the empty line that separates header
  // and body, with or without the optional lines.
  bytes += "\r\n";
  bytes += answer.body;
  return bytes;
}

void sendAnswer(Connection& connection, const Answer& answer) {
  connection.send(formatAnswer(answer));
}

void sendTextAnswer(Connection& connection, int status, std::string_view text) {
  sendAnswer(connection,
             Answer{.status = status, .contentType = "text/plain", .body = std::string(text)});
}

void sendJsonAnswer(Connection& connection, int status, std::string body) {
  sendAnswer(connection, Answer{.status = status,
                                .contentType = "application/json; charset=utf-8",
                                .body = std::move(body)});
}

}  // namespace vesmiro::server
