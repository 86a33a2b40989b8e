#include "server/router.h"

#include "server/admission.h"
#include "server/api_paths.h"
#include "server/http_response.h"
#include "server/static_content.h"

#include <nlohmann/json.hpp>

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

Router::Router(std::filesystem::path root) : Router(std::move(root), ApiHandlers{}) {}

Router::Router(std::filesystem::path root, ApiHandlers handlers, LanRoutes* lanRoutes)
    : staticContent_(std::make_unique<StaticContent>(std::move(root))),
      handlers_(std::move(handlers)),
      lanRoutes_(lanRoutes) {}

Router::~Router() = default;

void Router::route(const ConnectionPtr& connection, std::string headerText, std::string body,
                   std::uint16_t port, Arrival arrival, std::unique_ptr<BodyCheck> check) {
  auto line = parseRequestLine(headerText);
  if (!line) return sendTextAnswer(*connection, 400, "");

  // Connections from the LAN listener are routed by the scan upload's own rules and never reach
  // the loopback checks below: the phone has neither the key nor a loopback host.
  if (arrival == Arrival::lan) {
    if (lanRoutes_) return lanRoutes_->route(connection, *line, std::move(body), std::move(check));
    return sendTextAnswer(*connection, 404, kLanNotFoundText);
  }

  if (!passesHostCheck(headerText, port)) return sendTextAnswer(*connection, 421, kForeignHostText);

  const std::string& path = line->path;
  const std::string& method = line->method;
  if (path.starts_with(kApiPrefix)) {
    if (!passesKeyCheck(headerText)) return sendOnlyFromVesmiro(*connection);

    auto hand = [&](const ApiHandler& handler, std::string pathRest = {}) {
      handler(connection, ApiRequest{std::move(*line), std::move(headerText), std::move(body), port,
                                     std::move(pathRest)});
    };

    if (path == kHandoffPath && method == "POST") {
      if (!passesOriginCheck(headerText, port)) return sendOnlyFromVesmiro(*connection);
      if (handlers_.createHandoff) return hand(handlers_.createHandoff);
    } else if (path.starts_with(kHandoffPollPrefix) && method == "GET") {
      if (handlers_.pollHandoff)
        return hand(handlers_.pollHandoff, path.substr(kHandoffPollPrefix.size()));
    } else if (path == kBackupPath || path.starts_with(kBackupPrefix)) {
      if (handlers_.backup) return hand(handlers_.backup);
    } else if (path == kDevicePath) {
      if (!passesOriginCheck(headerText, port)) return sendOnlyFromVesmiro(*connection);
      if (handlers_.deviceRelay) return hand(handlers_.deviceRelay);
    }
    return sendNotAvailable(*connection);
  }

  if (method == "GET" || method == "HEAD")
    return staticContent_->serve(*connection, *line, headerText);
  sendTextAnswer(*connection, 405, "");
}

}  // namespace vesmiro::server
