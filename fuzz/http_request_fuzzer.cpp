// Feeds arbitrary bytes through everything that reads a request before a handler sees it: the
// request reader (in pieces whose sizes come from the input), the header lookup, the request
// line, the admission checks, the path mapping of static content and the whole router.
#include "server/admission.h"
#include "server/http_request.h"
#include "server/router.h"
#include "server/static_content.h"
#include "support/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace vesmiro::server;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

class CountingConnection : public Connection {
 public:
  void send(std::string bytes) override {
    ++sends;
    sent = std::move(bytes);
  }
  void cancel() override { ++cancels; }
  int sends = 0;
  int cancels = 0;
  std::string sent;
};

// Drives the reader as a connection would, with receive sizes taken from `sizes` in turn.
void readInPieces(std::string_view bytes, std::string_view sizes) {
  RequestReader reader;
  RequestReader::Step step = RequestReader::firstStep();
  std::size_t turn = 0;
  while (auto* more = std::get_if<RequestReader::ReceiveMore>(&step)) {
    require(more->maximum >= 1, "a receive asks for at least one byte");
    std::size_t want =
        sizes.empty() ? bytes.size() : static_cast<unsigned char>(sizes[turn++ % sizes.size()]) + 1;
    std::size_t size = std::min({want, more->maximum, bytes.size()});
    // Once the body has begun, every other receive goes straight into the body's buffer, as
    // the connection does it.
    std::span<char> space = reader.bodySpace();
    const bool inPlace = !space.empty() && turn % 2 == 1;
    if (inPlace) size = std::min(size, space.size());
    std::string_view piece = bytes.substr(0, size);
    bytes.remove_prefix(size);
    if (inPlace) {
      std::copy_n(piece.data(), size, space.data());
      step = reader.bodyReceived(size, bytes.empty());
    } else {
      step = reader.receive(piece, bytes.empty());
    }
  }
  require(reader.bodySpace().empty(), "nothing is offered to receive into once the reader is done");
  if (auto* complete = std::get_if<RequestReader::Complete>(&step)) {
    require(vesmiro::support::isValidUtf8(complete->headerText), "header text is UTF-8");
    std::int64_t length = contentLengthOf(complete->headerText);
    require(length >= 0 && static_cast<std::int64_t>(complete->body.size()) == length,
            "the body has exactly the announced length");
  } else if (auto* reject = std::get_if<RequestReader::Reject>(&step)) {
    require(reject->status == 400 || reject->status == 413, "rejections are 400 or 413");
  }
}

void checkRequest(const std::string& headerText, std::uint16_t port) {
  for (const char* name : {"host", "origin", "referer", "x-vesmiro-key", "if-none-match"}) {
    if (auto value = headerValue(headerText, name))
      require(value->find("\r\n") == std::string::npos, "a header value stays on its line");
  }
  (void)passesHostCheck(headerText, port);
  (void)passesKeyCheck(headerText);
  (void)passesKeyCheck(headerText, std::string(64, 'a'));
  (void)passesOriginCheck(headerText, port);

  auto line = parseRequestLine(headerText);
  if (!line) return;
  constexpr std::string_view kRoot = "/nonexistent-vesmiro-root/web";
  auto file = static_rules::resolveInRoot(kRoot, line->path);
  if (file) {
    require(file->starts_with(std::string(kRoot) + "/"), "a mapped file lies inside the root");
    require(file->find('\0') == std::string::npos, "a mapped file has no NUL");
    require(file->find("/../") == std::string::npos && !file->ends_with("/.."),
            "a mapped file has no dot-dot segment");
  }
  (void)static_rules::mediaType(line->path);
  (void)static_rules::cachePolicy(line->path, line->query, "2.4.1");
  if (auto condition = headerValue(headerText, "if-none-match"))
    (void)static_rules::ifNoneMatchNames(*condition, "\"ff-3\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte says how many of the following bytes are receive sizes, the next two give
  // the server's port; the rest is what the peer sends.
  std::size_t sizeCount = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 8;
  if (input.size() < 3 + sizeCount) return 0;
  std::uint16_t port = static_cast<std::uint16_t>((static_cast<unsigned char>(input[1]) << 8) |
                                                  static_cast<unsigned char>(input[2]));
  std::string_view sizes = input.substr(3, sizeCount);
  std::string_view request = input.substr(3 + sizeCount);

  readInPieces(request, sizes);

  std::string headerText = vesmiro::support::repairUtf8(request);
  checkRequest(headerText, port);

  static Router router(std::filesystem::path("/nonexistent-vesmiro-root/web"));
  auto connection = std::make_shared<CountingConnection>();
  router.route(connection, headerText, std::string(), port);
  require(connection->sends == 1 && connection->cancels == 0, "every request gets one answer");
  require(connection->sent.starts_with("HTTP/1.1 "), "the answer starts with a status line");
  return 0;
}
