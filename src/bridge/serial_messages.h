#pragma once

#include "support/failure.h"
#include "transfer/serial_operations.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The page's "serialPorts" and "serialExchange" messages and their "serial" replies.
namespace vesmiro::bridge {

// "path", "lines" (all strings, or none at all) and "waitMs" (a whole number), read leniently.
[[nodiscard]] transfer::KsdExchangeRequest decodeSerialExchangeRequest(const nlohmann::json& body);

// The adapters as {"path", "name"} objects under "ports".
[[nodiscard]] nlohmann::json encodeSerialPortsReply(const std::string& id,
                                                    const std::vector<transfer::SerialPort>& ports);
// The loudspeaker's answer as "text", or the failure's "message".
[[nodiscard]] nlohmann::json encodeSerialExchangeReply(
    const std::string& id, const support::Expected<std::string>& answer);

}  // namespace vesmiro::bridge
