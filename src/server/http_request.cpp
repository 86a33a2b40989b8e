#include "server/http_request.h"

#include "support/large_pages.h"
#include "support/text.h"

#include <algorithm>
#include <limits>

namespace vesmiro::server {

namespace {

constexpr std::string_view kHeaderTerminator = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";

}  // namespace

RequestReader::Step RequestReader::receive(std::string_view bytes, bool finished) {
  if (headerComplete_) {
    // Bytes past the announced length are no body: one request per connection.
    std::span<char> space = bodySpace();
    std::size_t count = std::min(bytes.size(), space.size());
    std::copy_n(bytes.data(), count, space.data());
    return bodyReceived(count, finished);
  }

  // Only the new bytes and the three before them can complete the terminator, so a header that
  // trickles in byte by byte is not searched from the start each time.
  std::size_t searchFrom = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
  buffer_.append(bytes);
  std::size_t terminator = buffer_.find(kHeaderTerminator, searchFrom);
  if (terminator != std::string::npos) return headerArrived(terminator);
  if (!finished && buffer_.size() <= kMaxHeaderBuffer) return ReceiveMore{kHeaderReceiveSize};
  return Close{};
}

std::span<char> RequestReader::bodySpace() {
  if (!bodyStarted_) return {};
  return std::span<char>(buffer_).subspan(bodyFilled_);
}

RequestReader::Step RequestReader::bodyReceived(std::size_t count, bool finished) {
  bodyFilled_ += count;
  showBody();
  const bool whole = bodyFilled_ == buffer_.size();
  if (whole || finished) bodyStarted_ = false;  // the reader is done either way
  if (whole) return Complete{std::move(headerText_), std::move(buffer_)};
  if (finished) return Close{};
  return ReceiveMore{kBodyReceiveSize};
}

void RequestReader::watchBody(std::function<void(std::string_view)> watcher) {
  bodyWatcher_ = std::move(watcher);
  if (headerComplete_) showBody();
}

void RequestReader::showBody() {
  if (!bodyWatcher_) return;
  if (bodyFilled_ > bodyShown_)
    bodyWatcher_(std::string_view(buffer_).substr(bodyShown_, bodyFilled_ - bodyShown_));
  bodyShown_ = bodyFilled_;
}

RequestReader::Step RequestReader::headerArrived(std::size_t terminator) {
  headerComplete_ = true;
  headerText_ = support::repairUtf8(std::string_view(buffer_).substr(0, terminator));
  contentLength_ = contentLengthOf(headerText_);
  if (contentLength_ < 0) return Reject{400};
  std::int64_t limit = kMaxBodyLength;
  if (admission_) {
    auto allowed = admission_(headerText_);
    if (!allowed) return Answered{};
    limit = std::min(limit, *allowed);
  }
  if (contentLength_ > limit) return Reject{413};

  std::size_t bodyStart = terminator + kHeaderTerminator.size();
  auto length = static_cast<std::size_t>(contentLength_);
  std::size_t already = std::min(buffer_.size() - bodyStart, length);
  // The body gets one buffer of the announced size, so a large upload is never copied while
  // it grows; it is left unset, because receives fill it from the front.
  std::string body;
  // The size comes from `length`, not the second argument: libstdc++ 12 passes the capacity.
  body.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  support::preferLargePages(body.data(), body.size());
  std::copy_n(buffer_.data() + bodyStart, already, body.data());
  buffer_ = std::move(body);
  bodyFilled_ = already;
  if (bodyFilled_ == length) return Complete{std::move(headerText_), std::move(buffer_)};
  bodyStarted_ = true;
  return ReceiveMore{kBodyReceiveSize};
}

namespace {

// Calls `visit` with every non-empty line of the header text, split at CR LF, until it answers
// true. Walks the text in place: every request looks up several headers.
template <typename Visit>
void forEachLine(std::string_view headerText, Visit visit) {
  std::size_t start = 0;
  while (start <= headerText.size()) {
    std::size_t end = headerText.find(kLineBreak, start);
    std::string_view line =
        headerText.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && visit(line)) return;
    if (end == std::string_view::npos) return;
    start = end + kLineBreak.size();
  }
}

}  // namespace

std::optional<std::string> headerValue(std::string_view headerText, std::string_view lowerName) {
  std::optional<std::string> found;
  bool requestLine = true;
  forEachLine(headerText, [&](std::string_view line) {
    if (requestLine) {
      requestLine = false;
      return false;
    }
    // Split at the first ":" into two parts that must both be non-empty. Empty parts are
    // dropped before counting, so leading colons vanish and "x:" gives one part (skipped).
    std::size_t nameStart = line.find_first_not_of(':');
    if (nameStart == std::string_view::npos) return false;
    line.remove_prefix(nameStart);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = line.substr(colon + 1);
    if (value.empty()) return false;
    if (!support::equalsIgnoringAsciiCase(support::trimBlanks(line.substr(0, colon)), lowerName))
      return false;
    found = std::string(support::trimBlanks(value));
    return true;
  });
  return found;
}

std::int64_t contentLengthOf(std::string_view headerText) {
  auto value = headerValue(headerText, "content-length");
  if (!value || value->empty()) return 0;
  std::string_view digits = *value;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  std::int64_t magnitude = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    if (magnitude > (kMax - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? -magnitude : magnitude;
}

std::optional<RequestLine> parseRequestLine(std::string_view headerText) {
  std::string_view first;
  forEachLine(headerText, [&](std::string_view line) {
    first = line;
    return true;
  });
  if (first.empty()) return std::nullopt;
  auto pieces = support::splitDroppingEmpty(first, " ");
  if (pieces.size() < 2) return std::nullopt;

  RequestLine line;
  line.method = pieces[0];
  line.target = pieces[1];
  std::string_view target = line.target;
  std::size_t pathEnd = target.find_first_of("?#");
  std::string_view path = target.substr(0, pathEnd);
  if (pathEnd != std::string_view::npos && target[pathEnd] == '?') {
    std::string_view rest = target.substr(pathEnd + 1);
    line.query = rest.substr(0, rest.find('#'));
  }
  auto decoded = support::percentDecode(path);
  line.path = decoded ? std::move(*decoded) : std::string(path);
  return line;
}

}  // namespace vesmiro::server
