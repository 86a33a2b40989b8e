#pragma once

#include "server/body_check.h"
#include "server/connection.h"
#include "server/http_request.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::server {

class StaticContent;

// A request that passed the checks its route names, as an API handler receives it.
struct ApiRequest {
  RequestLine line;
  std::string headerText;
  std::string body;
  std::uint16_t port = 0;
  // The path after the route's fixed prefix: the session id of a handoff poll, empty elsewhere.
  std::string pathRest;
};

using ApiHandler = std::function<void(const ConnectionPtr& connection, ApiRequest request)>;

// The API routes whose work lives outside the router. An empty handler means the feature is not
// available in this build yet: its path answers like any unlisted "/api/" path, after the same
// checks it will have once the handler exists.
struct ApiHandlers {
  ApiHandler createHandoff;  // POST "/api/scan-handoff", after host, key and origin checks
  ApiHandler pollHandoff;    // GET "/api/scan-handoff/" + id, after host and key checks
  ApiHandler backup;         // "/api/sicherung" and below; runs its own origin and account checks
  ApiHandler deviceRelay;    // any method on "/api/geraet", after host, key and origin checks
};

// The text answer to anything on the LAN listener but an upload.
inline constexpr std::string_view kLanNotFoundText = "Nicht gefunden";

// What the LAN listener's connections are checked and answered by. The LAN listener answers
// nothing else: no static files, no other routes, no loopback checks. Used on the server queue.
class LanRoutes {
 public:
  virtual ~LanRoutes() = default;
  // Runs once the header is complete, before any further byte of the body is read or any buffer
  // for it exists, so a refused upload costs no transfer and no memory. Answers the connection
  // and returns none to refuse it; otherwise the longest body the request may send.
  [[nodiscard]] virtual std::optional<std::int64_t> admit(Connection& connection,
                                                          std::string_view headerText) = 0;
  // Whether an upload may still come; the LAN listener closes when none may.
  [[nodiscard]] virtual bool sessionsLive() = 0;
  // A check to follow the body of an admitted request while it arrives; none to leave the body
  // to the route alone.
  [[nodiscard]] virtual std::unique_ptr<BodyCheck> checkBody(std::string_view headerText) = 0;
  // Answers a request that came in whole. `check` followed its body if `checkBody` gave one in
  // time; a body that came with its header arrives without it.
  virtual void route(const ConnectionPtr& connection, const RequestLine& line, std::string body,
                     std::unique_ptr<BodyCheck> check) = 0;
};

// Where a request came in.
enum class Arrival { loopback, lan };

// Decides, for every complete request, which checks apply and which handler answers. Runs on
// the server queue; keeps no state between requests.
class Router {
 public:
  // `root` is the web application's folder in standard form (absolute, no trailing "/").
  explicit Router(std::filesystem::path root);
  Router(std::filesystem::path root, ApiHandlers handlers, LanRoutes* lanRoutes = nullptr);
  ~Router();

  // Runs on a loopback request once its header is complete, before any of its body is held:
  // answers a request that the checks or its route refuse whatever its body, and returns none;
  // otherwise the longest body its route takes. `port` as for `route`.
  [[nodiscard]] std::optional<std::int64_t> admit(Connection& connection,
                                                  std::string_view headerText,
                                                  std::uint16_t port) const;

  // `port` is the server's current loopback port; the admission checks compare against it.
  // `check` is what followed a LAN request's body while it arrived, if anything did.
  void route(const ConnectionPtr& connection, std::string headerText, std::string body,
             std::uint16_t port, Arrival arrival = Arrival::loopback,
             std::unique_ptr<BodyCheck> check = nullptr);

 private:
  struct Decision;
  [[nodiscard]] Decision decide(const RequestLine& line, std::string_view headerText,
                                std::uint16_t port) const;
  void refuse(Connection& connection, const Decision& decision) const;

  std::unique_ptr<StaticContent> staticContent_;
  ApiHandlers handlers_;
  LanRoutes* lanRoutes_;
};

}  // namespace vesmiro::server
