#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vesmiro::server {

// Limits of the request reader. One request per connection, so these bound everything a peer
// can make the server hold.
inline constexpr std::size_t kHeaderReceiveSize = 65'536;    // one receive before the header
inline constexpr std::size_t kMaxHeaderBuffer = 262'144;     // bytes held without a header
inline constexpr std::int64_t kMaxBodyLength = 314'572'800;  // 300 MiB announced at most
inline constexpr std::size_t kBodyReceiveSize = 4'194'304;   // one receive of the body
// The body limit of routes that take a few lines of JSON at most (handoff creation, the device
// relay); routes without a body take none.
inline constexpr std::int64_t kMaxSmallRequestBody = 65'536;

// Reads one HTTP/1.1 request from the bytes of successive receives. It owns no socket: the
// connection feeds it and does what each step says, so tests and fuzzers drive it directly.
class RequestReader {
 public:
  struct ReceiveMore {
    std::size_t maximum;  // receive at least 1 and at most this many bytes next
  };
  struct Close {};  // cancel the connection without an answer
  struct Reject {
    int status;  // answer with this status and an empty text (400 or 413)
  };
  struct Complete {
    std::string headerText;  // the bytes before CR LF CR LF, UTF-8 repaired
    std::string body;        // exactly the announced number of bytes
  };
  struct Answered {};  // the admission answered the request from its header; read no further
  using Step = std::variant<ReceiveMore, Close, Reject, Complete, Answered>;

  // Decides from the complete header (UTF-8 repaired), before any buffer for the body exists,
  // whether the request may go on: none when it has answered the request itself, otherwise the
  // longest body the request may send. A longer announced body is rejected with 413.
  using Admission = std::function<std::optional<std::int64_t>(std::string_view headerText)>;
  void admitWith(Admission admission) { admission_ = std::move(admission); }

  // The step before anything was received.
  [[nodiscard]] static Step firstStep() { return ReceiveMore{kHeaderReceiveSize}; }

  // Takes what one receive brought. `finished` tells that the peer has finished sending or the
  // receive reported an error. Once a step other than ReceiveMore came, the reader is done.
  [[nodiscard]] Step receive(std::string_view bytes, bool finished);

  [[nodiscard]] bool headerComplete() const { return headerComplete_; }

  // Where the next bytes of the body can be received in place: the part of the body's buffer
  // still to fill, empty before the header is complete. Received there, they are taken with
  // `bodyReceived`, which saves a copy of every body byte.
  [[nodiscard]] std::span<char> bodySpace();
  [[nodiscard]] Step bodyReceived(std::size_t count, bool finished);

  // Shows every byte of the body to `watcher` as it arrives, in order and once, beginning with
  // what is already here. Bytes past the announced length are no body and are not shown.
  void watchBody(std::function<void(std::string_view)> watcher);

 private:
  Step headerArrived(std::size_t terminator);

  std::string buffer_;
  std::string headerText_;
  std::int64_t contentLength_ = 0;
  bool headerComplete_ = false;
  Admission admission_;
  std::function<void(std::string_view)> bodyWatcher_;
  std::size_t bodyShown_ = 0;
  // Once the header is complete, `buffer_` is the body's buffer of the announced size, filled
  // this far.
  std::size_t bodyFilled_ = 0;
  bool bodyStarted_ = false;

  void showBody();
};

// The value of the first header line whose name, trimmed and lower-cased, equals `lowerName`;
// the value comes trimmed. Lines without a name or without a value are skipped.
[[nodiscard]] std::optional<std::string> headerValue(std::string_view headerText,
                                                     std::string_view lowerName);

// "Content-Length" read as a signed decimal integer ("+" or "-" then digits only); a missing,
// empty, unreadable or overflowing value counts as 0.
[[nodiscard]] std::int64_t contentLengthOf(std::string_view headerText);

struct RequestLine {
  std::string method;  // case-sensitive, as sent
  std::string target;
  std::string path;   // percent-decoded when the decoding succeeds
  std::string query;  // raw, still encoded
};

// The request line's method and target, the decoded path and the raw query; none when the
// first line has fewer than two space-separated pieces.
[[nodiscard]] std::optional<RequestLine> parseRequestLine(std::string_view headerText);

}  // namespace vesmiro::server
