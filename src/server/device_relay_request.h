#pragma once

#include "support/failure.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::server {

inline constexpr std::string_view kPrivateNetworkOnlyText =
    "Nur Geräte im eigenen Netz (private IPv4-Adresse).";
inline constexpr std::string_view kInvalidDeviceRequestText = "Ungültige Geräteanfrage.";

// Limits of a relay request.
inline constexpr std::size_t kMaxDeviceRequestBytes = 16'384;
inline constexpr std::size_t kMaxDeviceLines = 40;
inline constexpr std::size_t kMaxDeviceLineLength = 64;
// What a device's answers may bring back in one run, and in one of its lines: a device printing
// without end must not grow the answer, and the page shows short status lines.
inline constexpr std::size_t kMaxDeviceReplyBytes = 65'536;
inline constexpr std::size_t kMaxDeviceReplyLineBytes = 1'024;
inline constexpr int kMinDeviceWaitMs = 50;
inline constexpr int kMaxDeviceWaitMs = 1000;
inline constexpr int kDefaultDeviceWaitMs = 150;
// Devices with a line-based text interface listen on the Telnet port (RFC 854); no other port
// is reachable through the relay.
inline constexpr std::uint16_t kDevicePort = 23;

// A relay request that passed validation.
struct DeviceRequest {
  std::array<std::uint8_t, 4> address{};  // a private IPv4 address, in network order
  std::uint16_t port = 0;
  std::vector<std::string> lines;
  int waitMs = kDefaultDeviceWaitMs;
};

// The private IPv4 address (10/8, 172.16/12, 192.168/16, RFC 1918) that `host` writes as four
// decimal parts of one to three digits; none for anything else. Parts are read as decimal even
// with leading zeros.
[[nodiscard]] std::optional<std::array<std::uint8_t, 4>> privateIPv4(std::string_view host);

// Checks a relay request as it came (method and body bytes). The failure's text is the German
// message of the 400 answer.
[[nodiscard]] support::Expected<DeviceRequest> validateDeviceRequest(std::string_view method,
                                                                     std::string_view body);

// What a device printed after one line: decoded as UTF-8 (invalid bytes replaced), split at CR,
// LF and CR LF alike, blank lines dropped.
[[nodiscard]] std::vector<std::string> splitDeviceAnswer(std::string_view bytes);

}  // namespace vesmiro::server
