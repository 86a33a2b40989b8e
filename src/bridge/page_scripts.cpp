#include "bridge/page_scripts.h"

#include "support/text.h"

#include <cstdio>
#include <initializer_list>

namespace vesmiro::bridge {

namespace {

constexpr std::string_view kPlaceholderStart = "__VESMIRO_";
constexpr std::string_view kPlaceholderEnd = "__";

struct Fill {
  std::string_view name;  // without the marks: "LAUNCH_KEY"
  std::string_view value;
};

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `text` with its placeholders replaced by the values. Only the template is searched, never
// an inserted value, so an event that happens to contain a placeholder's spelling stays as it
// is. A placeholder without a value stays too, and the tests look for one.
std::string filled(std::string_view text, std::initializer_list<Fill> fills) {
  std::size_t size = text.size();
  for (const auto& fill : fills) size += fill.value.size();
  std::string result;
  result.reserve(size);
  std::size_t done = 0;
  for (std::size_t start = text.find(kPlaceholderStart); start != std::string_view::npos;
       start = text.find(kPlaceholderStart, start + 1)) {
    std::size_t end = start + kPlaceholderStart.size();
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    std::string_view marked = text.substr(start, end - start);
    if (!marked.ends_with(kPlaceholderEnd)) continue;
    std::string_view name =
        marked.substr(kPlaceholderStart.size(),
                      marked.size() - kPlaceholderStart.size() - kPlaceholderEnd.size());
    for (const auto& fill : fills) {
      if (fill.name != name) continue;
      result.append(text.substr(done, start - done));
      result.append(fill.value);
      done = end;
      break;
    }
  }
  result.append(text.substr(done));
  return result;
}

// A JSON string, which is a JavaScript string literal as well (ECMA-262 admits U+2028 and
// U+2029 in string literals since its 2019 edition), so no value can end the literal early.
std::string quoted(std::string_view text) {
  const std::string valid = support::repairUtf8(text);
  std::string result = "\"";
  for (char c : valid) {
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      result += escaped;
    } else {
      result += c;
    }
  }
  result += '"';
  return result;
}

}  // namespace

std::string deviceDescriptorScript(bool updaterRunning, std::string_view authHost) {
  return filled(
      page_script_texts::kDeviceDescriptor,
      {{"UPDATER_RUNNING", updaterRunning ? "true" : "false"}, {"AUTH_HOST", quoted(authHost)}});
}

std::string fetchWrapperScript(std::string_view launchKey) {
  return filled(page_script_texts::kFetchWrapper, {{"LAUNCH_KEY", quoted(launchKey)}});
}

std::string restrictedToOrigin(std::string_view script, std::string_view origin) {
  return filled(page_script_texts::kOriginGuard, {{"ORIGIN", quoted(origin)}, {"SCRIPT", script}});
}

std::string eventScript(std::string_view eventJson) {
  return filled(page_script_texts::kEvent, {{"EVENT", eventJson}});
}

std::string takePushScript(int channel, std::string_view piece) {
  // Base64 text holds nothing a string literal must escape, and a piece is a megabyte long:
  // it is quoted without a second pass over it.
  std::string literal;
  literal.reserve(piece.size() + 2);
  literal.append("\"").append(piece).append("\"");
  return filled(page_script_texts::kTakePush,
                {{"CHANNEL", std::to_string(channel)}, {"PIECE", literal}});
}

std::string takeFinishScript(std::string_view eventJson) {
  return filled(page_script_texts::kTakeFinish, {{"EVENT", eventJson}});
}

}  // namespace vesmiro::bridge
