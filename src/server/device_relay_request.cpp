/*
 * Turns the raw method and body of a relay request into a checked DeviceRequest, and turns the
 * bytes a device sends back into lines. Validation refuses in two stages: method, size, JSON shape
 * and host address yield the private-network text, while port, lines and wait yield the
 * invalid-request text. The functions share no state, so each call depends on its arguments alone.
 */
#include "server/device_relay_request.h"

#include "support/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace vesmiro::server {

namespace {

using json = nlohmann::json;

// None for a missing member, a non-integer such as 150.0 or "150", or an unsigned value above the
// int64 maximum, which the cast would otherwise turn negative.
std::optional<std::int64_t> integerMember(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return found->get<std::int64_t>();
}

// 1 to 64 characters, each printable ASCII (U+0020 to U+007E): nothing that could end the line
// early or reach the device as a control character.
bool isValidLine(const std::string& line) {
  if (line.empty() || line.size() > kMaxDeviceLineLength) return false;
  for (unsigned char c : line) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> privateIPv4(std::string_view host) {
  std::array<std::uint8_t, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = host.find('.', start);
    std::string_view part = host.substr(start, end == std::string_view::npos ? end : end - start);
    // The count test comes before the write below, so "10.0.0.1.5" is refused at its fifth part
    // instead of overrunning the array. Three digits at most keep the value under 1000, so the int
    // cannot overflow.
    if (count == 4 || part.empty() || part.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    parts[count++] = static_cast<std::uint8_t>(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (count != 4) return std::nullopt;
  bool isPrivate = parts[0] == 10 || (parts[0] == 192 && parts[1] == 168) ||
                   (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31);
  if (!isPrivate) return std::nullopt;
  return parts;
}

support::Expected<DeviceRequest> validateDeviceRequest(std::string_view method,
                                                       std::string_view body) {
  auto refuse = [] { return support::fail(std::string(kPrivateNetworkOnlyText)); };
  if (method != "POST" || body.size() > kMaxDeviceRequestBytes) return refuse();
  // With exceptions off, malformed JSON gives a discarded value, which is no object, so the next
  // check refuses it too.
  json object = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return refuse();
  auto host = object.find("host");
  if (host == object.end() || !host->is_string()) return refuse();
  auto address = privateIPv4(host->get_ref<const std::string&>());
  if (!address) return refuse();

  DeviceRequest request;
  request.address = *address;
  auto port = integerMember(object, "port").value_or(0);
  // The range is tested before narrowing: 65559 would otherwise wrap to 23 and pass as the device
  // port. Zero fails the check below.
  request.port = port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  auto waitMs = integerMember(object, "waitMs").value_or(kDefaultDeviceWaitMs);
  auto lines = object.find("lines");
  bool linesAreTexts = lines != object.end() && lines->is_array();
  if (linesAreTexts) {
    // A single non-string element leaves request.lines empty, which the check below refuses.
    for (const auto& line : *lines) linesAreTexts = linesAreTexts && line.is_string();
  }
  if (linesAreTexts) {
    for (const auto& line : *lines) request.lines.push_back(line.get<std::string>());
  }

  bool valid = request.port == kDevicePort && !request.lines.empty() &&
               request.lines.size() <= kMaxDeviceLines &&
               std::all_of(request.lines.begin(), request.lines.end(), isValidLine) &&
               waitMs >= kMinDeviceWaitMs && waitMs <= kMaxDeviceWaitMs;
  if (!valid) return support::fail(std::string(kInvalidDeviceRequestText));
  // The range check has bounded the wait to 50 to 1000, so the narrowing loses nothing.
  request.waitMs = static_cast<int>(waitMs);
  return request;
}

std::vector<std::string> splitDeviceAnswer(std::string_view bytes) {
  std::string text = support::repairUtf8(bytes);
  std::vector<std::string> lines;
  for (auto piece : support::splitDroppingEmpty(text, "\n")) {
    for (auto line : support::splitDroppingEmpty(piece, "\r")) {
      if (line.size() > kMaxDeviceReplyLineBytes) {
        // Cut at a character's start, so the line stays UTF-8.
        std::size_t cut = kMaxDeviceReplyLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        // If a three-byte character fills bytes 1022 to 1024, the cut moves back from 1024 to 1022
        // and drops it whole.
        line = line.substr(0, cut);
      }
      lines.emplace_back(line);
    }
  }
  return lines;
}

}  // namespace vesmiro::server
