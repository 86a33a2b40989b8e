// Feeds arbitrary bytes through the checks that stand between outside input and the handoff and
// relay work: the scan check of an upload, the LAN pre-check and upload route with a real
// session, and the relay's request validation and answer splitting.
#include "server/device_relay_request.h"
#include "server/handoff_routes.h"
#include "server/handoff_scan_check.h"
#include "server/handoff_store.h"
// Header-only: the fuzz build links no test library.
#include "../tests/support/recording_connection.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vesmiro::server;

// Crashes with the broken rule's text, so the fuzzer keeps the input that broke it.
#define REQUIRE(condition, rule) \
  ((condition) ? void() : (std::fprintf(stderr, "violated: %s\n", rule), std::abort()))

using Recorded = vesmiro::testing::RecordingConnection;

void checkUpload(std::string_view bytes) {
  auto problem = scanProblem(bytes);
  REQUIRE(!problem || *problem == kScanNotJsonText || *problem == kScanUnknownFormatText,
          "the scan check answers one of its two messages");
  // An upload is checked while it arrives, in pieces of whatever size each receive brings.
  ScanCheck inPieces;
  std::size_t pieceSize = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 97;
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
    inPieces.arrived(bytes.substr(at, pieceSize));
  REQUIRE(inPieces.problem() == problem, "pieces give the verdict of the whole");

  HandoffStore store([] { return std::int64_t{1'700'000'000}; });
  HandoffRoutes routes(store, [] {
    return std::vector<InterfaceAddress>{{"en0", "192.168.1.2", true, false}};
  });
  auto session = store.create();
  REQUIRE(session.has_value(), "a session is created");

  // The input as the header of a LAN request, then as the body of an upload with a good token.
  Recorded head;
  bool admitted = routes.admit(head, bytes).has_value();
  REQUIRE(admitted == (head.sends == 0), "a refused upload is answered, an admitted one is not");

  RequestLine line{"POST", "", std::string(kScanUploadPrefix) + session->token, ""};
  auto connection = std::make_shared<Recorded>();
  routes.route(connection, line, std::string(bytes), nullptr);
  REQUIRE(connection->sends == 1, "every upload gets one answer");
  bool stored = connection->sent->starts_with("HTTP/1.1 200 ");
  REQUIRE(stored == !problem, "an upload is stored exactly when the scan check passes");
  if (stored) {
    auto polled = store.poll(session->id);
    REQUIRE(polled.status == HandoffStore::Status::received, "a stored scan is delivered");
    std::string answer = "{\"status\":\"received\",\"scan\":" + polled.scan + "}";
    REQUIRE(!scanProblem(answer) || *scanProblem(answer) == kScanUnknownFormatText,
            "the spliced poll answer is JSON");
  }
}

void checkRelayRequest(std::string_view bytes) {
  for (std::string_view method : {"POST", "GET"}) {
    auto request = validateDeviceRequest(method, bytes);
    if (!request) {
      REQUIRE(request.error().text == kPrivateNetworkOnlyText ||
                  request.error().text == kInvalidDeviceRequestText,
              "a refusal has one of the two messages");
      continue;
    }
    REQUIRE(method == "POST", "only POST passes");
    REQUIRE(request->port == kDevicePort, "only the device port passes");
    REQUIRE(!request->lines.empty() && request->lines.size() <= kMaxDeviceLines, "line count");
    for (const auto& line : request->lines) {
      REQUIRE(!line.empty() && line.size() <= kMaxDeviceLineLength, "line length");
      for (unsigned char c : line) REQUIRE(c >= 0x20 && c <= 0x7E, "printable ASCII only");
    }
    const auto& a = request->address;
    REQUIRE(a[0] == 10 || (a[0] == 192 && a[1] == 168) || (a[0] == 172 && a[1] >= 16 && a[1] <= 31),
            "only private addresses pass");
  }
  for (const auto& line : splitDeviceAnswer(bytes)) {
    REQUIRE(!line.empty(), "no blank answer lines");
    REQUIRE(line.find_first_of("\r\n") == std::string::npos, "answer lines hold no line ends");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkUpload(input);
  checkRelayRequest(input);
  return 0;
}
