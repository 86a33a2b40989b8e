#pragma once

#include "server/handoff_address.h"
#include "server/handoff_store.h"
#include "server/router.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vesmiro::server {

inline constexpr std::int64_t kMaxScanBytes = 209'715'200;  // 200 MiB
inline constexpr std::string_view kScanUploadPrefix = "/api/scan-upload/";
inline constexpr std::string_view kScanLinkPrefix = "vesmiroapp://scanner?u=";
inline constexpr std::string_view kNoLanAddressText =
    "Keine Adresse im WLAN gefunden. Ist der Mac im selben Netz wie das iPhone?";
inline constexpr std::string_view kScanMissingOrTooLargeText =
    "Scan fehlt oder ist größer als 200 MB.";
inline constexpr std::string_view kScanTooLargeText = "Scan ist größer als 200 MB.";

// The scan handoff as the server offers it: the page's routes that create and poll a session
// (on loopback) and the phone's upload (on the LAN listener). Everything runs on the server
// queue.
class HandoffRoutes final : public LanRoutes {
 public:
  using PortWaiter = std::function<void(std::optional<std::uint16_t>)>;
  // Calls its argument with the LAN listener's port once it serves on the given address (or, where
  // the address cannot be bound, on all of them), none when it cannot.
  using LanListener = std::function<void(const std::string& address, PortWaiter)>;
  using InterfaceList = std::function<std::vector<InterfaceAddress>()>;

  explicit HandoffRoutes(HandoffStore& store, InterfaceList interfaces = listInterfaceAddresses);

  // The server that owns the LAN listener exists only after its routes do; it is named here
  // before it starts.
  void setLanListener(LanListener lanListener) { lanListener_ = std::move(lanListener); }

  // POST "/api/scan-handoff": answers once the LAN listener serves.
  void create(const ConnectionPtr& connection, const ApiRequest& request);
  // GET "/api/scan-handoff/" + id.
  void poll(const ConnectionPtr& connection, const ApiRequest& request);

  [[nodiscard]] std::optional<std::int64_t> admit(Connection& connection,
                                                  std::string_view headerText) override;
  [[nodiscard]] bool sessionsLive() override;
  [[nodiscard]] std::unique_ptr<BodyCheck> checkBody(std::string_view headerText) override;
  void route(const ConnectionPtr& connection, const RequestLine& line, std::string body,
             std::unique_ptr<BodyCheck> check) override;

 private:
  void answerCreate(Connection& connection, const std::string& address,
                    std::optional<std::uint16_t> port);

  HandoffStore& store_;
  InterfaceList interfaces_;
  LanListener lanListener_;
};

// Percent-encodes every byte but ASCII letters and digits, so the text can stand as a query
// value inside another URL whatever it holds (RFC 3986 §2.1).
[[nodiscard]] std::string percentEncodeForQuery(std::string_view text);

}  // namespace vesmiro::server
