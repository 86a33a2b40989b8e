#include "server/router.h"

#include "server/admission.h"
#include "server/api_paths.h"
#include "server/http_response.h"
#include "server/static_content.h"

#include <string_view>
#include <utility>

namespace vesmiro::server {

namespace {

constexpr std::string_view kForeignHostText = "Falscher Host";
// What the page asks for that exists only when it is hosted elsewhere; the page reads this
// body as it stands, so it is sent byte for byte.
constexpr std::string_view kNotAvailableBody =
    "{\"fehler\":\"In der App nicht verf\u00fcgbar. Diese Funktion gibt es nur mit dem lokalen "
    "Server am Mac.\"}";

void sendNotAvailable(Connection& connection) {
  Answer answer;
  answer.status = 404;
  answer.contentType = "application/json; charset=utf-8";
  answer.body = kNotAvailableBody;
  answer.cacheControl = "no-store";
  sendAnswer(connection, answer);
}

}  // namespace

// What one request is, read from its header alone: who answers it, or why it is refused, and
// how long a body it may bring. The same decision admits the header and routes the whole
// request, so the two can never disagree.
struct Router::Decision {
  enum class Kind {
    foreignHost,
    onlyFromVesmiro,
    notAvailable,
    methodNotAllowed,
    createHandoff,
    pollHandoff,
    backup,
    deviceRelay,
    staticContent,
  };
  Kind kind;
  std::int64_t bodyLimit = 0;
  std::string pathRest;

  // The kinds before the first route are answered without the body.
  [[nodiscard]] bool refused() const { return kind < Kind::createHandoff; }
};

Router::Router(std::filesystem::path root) : Router(std::move(root), ApiHandlers{}) {}

Router::Router(std::filesystem::path root, ApiHandlers handlers, LanRoutes* lanRoutes)
    : staticContent_(std::make_unique<StaticContent>(std::move(root))),
      handlers_(std::move(handlers)),
      lanRoutes_(lanRoutes) {}

Router::~Router() = default;

Router::Decision Router::decide(const RequestLine& line, std::string_view headerText,
                                std::uint16_t port) const {
  using Kind = Decision::Kind;
  if (!passesHostCheck(headerText, port)) return {Kind::foreignHost};

  const std::string& path = line.path;
  const std::string& method = line.method;
  if (path.starts_with(kApiPrefix)) {
    if (!passesKeyCheck(headerText)) return {Kind::onlyFromVesmiro};
    if (path == kHandoffPath && method == "POST") {
      if (!passesOriginCheck(headerText, port)) return {Kind::onlyFromVesmiro};
      if (handlers_.createHandoff) return {Kind::createHandoff, kMaxSmallRequestBody};
    } else if (path.starts_with(kHandoffPollPrefix) && method == "GET") {
      if (handlers_.pollHandoff)
        return {Kind::pollHandoff, 0, path.substr(kHandoffPollPrefix.size())};
    } else if (path == kBackupPath || path.starts_with(kBackupPrefix)) {
      // Only a save brings a body; the backup routes answer every other method themselves.
      if (handlers_.backup)
        return {Kind::backup, path == kBackupPath && method == "POST" ? kMaxBodyLength : 0};
    } else if (path == kDevicePath) {
      if (!passesOriginCheck(headerText, port)) return {Kind::onlyFromVesmiro};
      if (handlers_.deviceRelay) return {Kind::deviceRelay, kMaxSmallRequestBody};
    }
    return {Kind::notAvailable};
  }

  if (method == "GET" || method == "HEAD") return {Kind::staticContent};
  return {Kind::methodNotAllowed};
}

void Router::refuse(Connection& connection, const Decision& decision) const {
  using Kind = Decision::Kind;
  switch (decision.kind) {
    case Kind::foreignHost:
      return sendTextAnswer(connection, 421, kForeignHostText);
    case Kind::onlyFromVesmiro:
      return sendOnlyFromVesmiro(connection);
    case Kind::notAvailable:
      return sendNotAvailable(connection);
    case Kind::methodNotAllowed:
      return sendTextAnswer(connection, 405, "");
    default:
      return;
  }
}

std::optional<std::int64_t> Router::admit(Connection& connection, std::string_view headerText,
                                          std::uint16_t port) const {
  auto line = parseRequestLine(headerText);
  if (!line) {
    sendTextAnswer(connection, 400, "");
    return std::nullopt;
  }
  Decision decision = decide(*line, headerText, port);
  if (decision.refused()) {
    refuse(connection, decision);
    return std::nullopt;
  }
  return decision.bodyLimit;
}

void Router::route(const ConnectionPtr& connection, std::string headerText, std::string body,
                   std::uint16_t port, Arrival arrival, std::unique_ptr<BodyCheck> check) {
  auto line = parseRequestLine(headerText);
  if (!line) return sendTextAnswer(*connection, 400, "");

  // Connections from the LAN listener are routed by the scan upload's own rules and never reach
  // the loopback checks: the phone has neither the key nor a loopback host.
  if (arrival == Arrival::lan) {
    if (lanRoutes_) return lanRoutes_->route(connection, *line, std::move(body), std::move(check));
    return sendTextAnswer(*connection, 404, kLanNotFoundText);
  }

  Decision decision = decide(*line, headerText, port);
  auto hand = [&](const ApiHandler& handler) {
    handler(connection, ApiRequest{std::move(*line), std::move(headerText), std::move(body), port,
                                   std::move(decision.pathRest)});
  };
  using Kind = Decision::Kind;
  switch (decision.kind) {
    case Kind::createHandoff:
      return hand(handlers_.createHandoff);
    case Kind::pollHandoff:
      return hand(handlers_.pollHandoff);
    case Kind::backup:
      return hand(handlers_.backup);
    case Kind::deviceRelay:
      return hand(handlers_.deviceRelay);
    case Kind::staticContent:
      return staticContent_->serve(*connection, *line, headerText);
    default:
      return refuse(*connection, decision);
  }
}

}  // namespace vesmiro::server
