#pragma once

#include "server/connection.h"
#include "server/http_request.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

// Decides, for every complete request on a loopback connection, which checks apply and which
// handler answers. Runs on the server queue; keeps no state between requests.
class Router {
 public:
  // `root` is the web application's folder in standard form (absolute, no trailing "/").
  explicit Router(std::filesystem::path root);
  Router(std::filesystem::path root, ApiHandlers handlers);
  ~Router();

  // `port` is the server's current port; the admission checks compare against it.
  void route(const ConnectionPtr& connection, std::string headerText, std::string body,
             std::uint16_t port);

 private:
  std::unique_ptr<StaticContent> staticContent_;
  ApiHandlers handlers_;
};

}  // namespace vesmiro::server
