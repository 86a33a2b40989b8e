/*
 * Translates between the page's JSON and the serial transfer types and keeps no state. Both
 * replies are "serial" events that echo the request's id.
 */
#include "bridge/serial_messages.h"

#include "bridge/lenient_arguments.h"

namespace vesmiro::bridge {

transfer::KsdExchangeRequest decodeSerialExchangeRequest(const nlohmann::json& body) {
  return {.path = stringArgument(body, "path"),
          .lines = stringListArgument(body, "lines"),
          .waitMs = integerArgument(body, "waitMs", transfer::kDefaultReplyWaitMs)};
}

nlohmann::json encodeSerialPortsReply(const std::string& id,
                                      const std::vector<transfer::SerialPort>& ports) {
  // Made an array explicitly, because a default JSON value is null and no ports would then give
  // null instead of [].
  nlohmann::json list = nlohmann::json::array();
  for (const auto& port : ports) list.push_back({{"path", port.path}, {"name", port.name}});
  return {{"event", "serial"}, {"id", id}, {"ok", true}, {"ports", std::move(list)}};
}

nlohmann::json encodeSerialExchangeReply(const std::string& id,
                                         const support::Expected<std::string>& answer) {
  nlohmann::json reply = {{"event", "serial"}, {"id", id}, {"ok", answer.has_value()}};
  // "ok" tells the page which key to expect: "text" when true, "message" when false.
  if (answer)
    reply["text"] = *answer;
  else
    reply["message"] = answer.error().text;
  return reply;
}

}  // namespace vesmiro::bridge
