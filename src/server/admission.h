#pragma once

#include <cstdint>
#include <string_view>

namespace vesmiro::server {

class Connection;

// The checks that stand between a loopback request and the router's work. Each takes the
// request's header text as the request reader delivered it, so they are pure functions of the
// request; `port` is the server's current port.

// The "host" header, lower-cased, names one of the loopback hosts with exactly this port.
[[nodiscard]] bool passesHostCheck(std::string_view headerText, std::uint16_t port);

// The "x-vesmiro-key" header carries the per-launch key.
[[nodiscard]] bool passesKeyCheck(std::string_view headerText);
// The same against a given key, so tests can use one they know.
[[nodiscard]] bool passesKeyCheck(std::string_view headerText, std::string_view expectedKey);

// The request comes from the page's own origin: "origin" when present decides alone, then
// "sec-fetch-site", then "referer".
[[nodiscard]] bool passesOriginCheck(std::string_view headerText, std::uint16_t port);

inline constexpr std::string_view kOnlyFromVesmiroText = "Nur aus Vesmiro selbst.";
// The same 403 answer for a missing key and a foreign origin, so a refusal never tells which
// header was wrong.
void sendOnlyFromVesmiro(Connection& connection);

// Compares two texts of equal length in time that does not depend on where they differ.
[[nodiscard]] bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace vesmiro::server
