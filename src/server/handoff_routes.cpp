#include "server/handoff_routes.h"

#include "server/handoff_scan_check.h"
#include "server/http_response.h"

#include <nlohmann/json.hpp>

namespace vesmiro::server {

namespace {

using json = nlohmann::json;

void sendFehler(Connection& connection, int status, std::string_view message) {
  sendJsonAnswer(
      connection, status,
      json{{"fehler", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::string percentEncodeForQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

HandoffRoutes::HandoffRoutes(HandoffStore& store, InterfaceList interfaces)
    : store_(store), interfaces_(std::move(interfaces)) {}

void HandoffRoutes::create(const ConnectionPtr& connection, const ApiRequest&) {
  // The address comes first: the listener listens where the phone is sent, and without an
  // address there is nothing to open it for.
  auto address = chooseLanAddress(interfaces_());
  if (!address || !lanListener_) return sendFehler(*connection, 503, kNoLanAddressText);
  // The connection is kept until the listener has settled; every create that comes meanwhile
  // waits for the same outcome.
  lanListener_(*address, [this, connection, address = *address](std::optional<std::uint16_t> port) {
    answerCreate(*connection, address, port);
  });
}

void HandoffRoutes::answerCreate(Connection& connection, const std::string& address,
                                 std::optional<std::uint16_t> port) {
  if (!port) return sendFehler(connection, 503, kNoLanAddressText);
  auto created = store_.create();
  // Without random bytes there is no safe link to give; the page hears that none exists.
  if (!created) return sendFehler(connection, 503, kNoLanAddressText);
  std::string host = address + ":" + std::to_string(*port);
  std::string uploadURL = "http://" + host + std::string(kScanUploadPrefix) + created->token;
  sendJsonAnswer(connection, 200,
                 json{{"id", created->id},
                      {"link", std::string(kScanLinkPrefix) + percentEncodeForQuery(uploadURL)},
                      {"expires", created->expires},
                      {"host", host}}
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void HandoffRoutes::poll(const ConnectionPtr& connection, const ApiRequest& request) {
  auto result = store_.poll(request.pathRest);
  switch (result.status) {
    case HandoffStore::Status::waiting:
      return sendJsonAnswer(*connection, 200,
                            json{{"status", "waiting"}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
    case HandoffStore::Status::expired:
      return sendJsonAnswer(*connection, 410,
                            json{{"status", "expired"}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
    case HandoffStore::Status::unknown:
      return sendJsonAnswer(*connection, 404,
                            json{{"status", "unknown"}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
    case HandoffStore::Status::received:
      break;
  }
  // The scan passed the JSON check when it came and goes out as those very bytes: parsing
  // and writing it again would cost seconds and hold it twice.
  constexpr std::string_view kOpening = "{\"status\":\"received\",\"scan\":";
  constexpr std::string_view kClosing = "}";
  Answer head{.status = 200, .contentType = "application/json; charset=utf-8"};
  head.contentLength = kOpening.size() + result.scan.size() + kClosing.size();
  // Built by moves: a braced list would copy the scan.
  std::vector<std::string> pieces;
  pieces.push_back(formatAnswer(head) + std::string(kOpening));
  pieces.push_back(std::move(result.scan));
  pieces.emplace_back(kClosing);
  connection->sendPieces(std::move(pieces));
}

std::optional<std::int64_t> HandoffRoutes::admit(Connection& connection,
                                                 std::string_view headerText) {
  auto line = parseRequestLine(headerText);
  // The raw target, query and all: nothing is decoded before the token is checked.
  if (!line || line->method != "POST" || !line->target.starts_with(kScanUploadPrefix)) {
    sendTextAnswer(connection, 404, kLanNotFoundText);
    return std::nullopt;
  }
  std::int64_t length = contentLengthOf(headerText);
  if (length <= 0 || length > kMaxScanBytes) {
    sendFehler(connection, 413, kScanMissingOrTooLargeText);
    return std::nullopt;
  }
  if (auto message = store_.checkToken(line->target.substr(kScanUploadPrefix.size()))) {
    sendFehler(connection, 400, *message);
    return std::nullopt;
  }
  return kMaxScanBytes;
}

bool HandoffRoutes::sessionsLive() { return store_.anyLive(); }

std::unique_ptr<BodyCheck> HandoffRoutes::checkBody(std::string_view) {
  // Only uploads are admitted, and a scan of up to 200 MiB is best checked while it arrives.
  return std::make_unique<ScanCheck>();
}

void HandoffRoutes::route(const ConnectionPtr& connection, const RequestLine& line,
                          std::string body, std::unique_ptr<BodyCheck> check) {
  if (line.method != "POST" || !line.path.starts_with(kScanUploadPrefix))
    return sendTextAnswer(*connection, 404, kLanNotFoundText);
  if (static_cast<std::int64_t>(body.size()) > kMaxScanBytes)
    return sendFehler(*connection, 413, kScanTooLargeText);
  std::string_view token = std::string_view(line.path).substr(kScanUploadPrefix.size());
  if (auto message = store_.storeUpload(token, std::move(body), check.get()))
    return sendFehler(*connection, 400, *message);
  sendJsonAnswer(*connection, 200,
                 json{{"ok", true}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vesmiro::server
