#pragma once

#include <string_view>

// The "/api/" paths that both the router and a route's own handler read.
namespace vesmiro::server {

inline constexpr std::string_view kApiPrefix = "/api/";
inline constexpr std::string_view kHandoffPath = "/api/scan-handoff";
inline constexpr std::string_view kHandoffPollPrefix = "/api/scan-handoff/";
inline constexpr std::string_view kBackupPath = "/api/sicherung";
inline constexpr std::string_view kBackupPrefix = "/api/sicherung/";
inline constexpr std::string_view kDevicePath = "/api/geraet";

}  // namespace vesmiro::server
