#include "platform/linux/pipewire_filter_chain.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vesmiro::platform::linux_backend {

namespace {

// Seven significant digits, then the shortest text that reads back as that value: the page
// writes numbers the same way, so both texts agree to the byte.
std::string number(double value) {
  char rounded[32];
  std::snprintf(rounded, sizeof rounded, "%.7g", value);
  double shortened = std::strtod(rounded, nullptr);
  if (shortened == 0) shortened = 0;  // no "-0"
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, shortened).ptr;
  return std::string(text, end);
}

// A quoted string of PipeWire's configuration format (SPA JSON): quotes and backslashes are
// escaped and control characters written as \uXXXX, so a name stays one string.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string_view labelOf(CorrectionFilter::Kind kind) {
  switch (kind) {
    case CorrectionFilter::Kind::lowShelf:
      return "bq_lowshelf";
    case CorrectionFilter::Kind::highShelf:
      return "bq_highshelf";
    case CorrectionFilter::Kind::peaking:
      break;
  }
  return "bq_peaking";
}

struct ChannelGraph {
  std::vector<std::string> nodes;
  std::vector<std::string> links;
  std::string input;
  std::string output;
};

// The preamp is a high shelf at 0 Hz: the server's biquads take a shelf at or below 0 Hz as the
// plain gain A² of its Gain, in every release. The built-in mixer's "Gain 1" would be the
// obvious stage, but releases before 0.3.81 ignore it while only one input is connected, and a
// boosting correction then plays louder than predicted and can clip.
ChannelGraph channelGraph(char letter, const std::vector<CorrectionFilter>& filters,
                          double preampDb) {
  ChannelGraph graph;
  const std::string preamp = std::string("preamp") + letter;
  graph.nodes.push_back(
      "{ type = builtin name = " + preamp +
      " label = bq_highshelf control = { \"Freq\" = 0 \"Gain\" = " + number(preampDb) + " } }");
  std::string last = preamp;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const auto& filter = filters[i];
    std::string name = std::string("eq") + letter + std::to_string(i + 1);
    graph.nodes.push_back(
        "{ type = builtin name = " + name + " label = " + std::string(labelOf(filter.kind)) +
        " control = { \"Freq\" = " + number(filter.frequency) + " \"Q\" = " + number(filter.q) +
        " \"Gain\" = " + number(filter.gainDb) + " } }");
    graph.links.push_back("{ output = \"" + last + ":Out\" input = \"" + name + ":In\" }");
    last = name;
  }
  graph.input = "\"" + preamp + ":In\"";
  graph.output = "\"" + last + ":Out\"";
  return graph;
}

std::string indented(const std::string& text, std::size_t spaces) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.append(spaces, ' ');
    out.append(text, start, end - start);
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The filter-chain's entry in a `context.modules` list, two spaces in, ending with a newline.
std::string moduleEntry(const CorrectionFilters& filters, std::string_view targetSink,
                        std::string_view flags) {
  std::string args = indented(filterChainArgs(filters, targetSink), 4);
  args.erase(0, args.find_first_not_of(' '));
  return "  { name = libpipewire-module-filter-chain" + std::string(flags) +
         "\n    args = " + args + "\n  }\n";
}

}  // namespace

std::string filterChainArgs(const CorrectionFilters& filters, std::string_view targetSink) {
  auto left = channelGraph('L', filters.left, filters.preampDb);
  auto right = channelGraph('R', filters.right, filters.preampDb);
  const std::string description = quoted(kCorrectionDescription);
  std::string text = "{\n  node.description = " + description + "\n  media.name = " + description +
                     "\n  filter.graph = {\n    nodes = [\n";
  for (const auto* graph : {&left, &right})
    for (const auto& node : graph->nodes) text += "      " + node + "\n";
  text += "    ]\n";
  if (!left.links.empty() || !right.links.empty()) {
    text += "    links = [\n";
    for (const auto* graph : {&left, &right})
      for (const auto& link : graph->links) text += "      " + link + "\n";
    text += "    ]\n";
  }
  text += "    inputs = [ " + left.input + " " + right.input + " ]\n";
  text += "    outputs = [ " + left.output + " " + right.output + " ]\n";
  text += "  }\n  audio.channels = 2\n  audio.position = [ FL FR ]\n";
  text += "  capture.props = { node.name = \"" + std::string(kCorrectionSinkName) +
          "\" media.class = Audio/Sink }\n";
  text += "  playback.props = { node.name = \"" + std::string(kCorrectionOutputName) +
          "\" node.passive = true target.object = " + quoted(targetSink) + " }\n}";
  return text;
}

std::string filterChainProcessConfig(const CorrectionFilters& filters,
                                     std::string_view targetSink) {
  return "context.spa-libs = {\n"
         "  audio.convert.* = audioconvert/libspa-audioconvert\n"
         "  support.* = support/libspa-support\n"
         "}\n"
         "context.modules = [\n"
         "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
         "  { name = libpipewire-module-protocol-native }\n"
         "  { name = libpipewire-module-client-node }\n"
         "  { name = libpipewire-module-adapter }\n" +
         moduleEntry(filters, targetSink, "") + "]\n";
}

// Without "nofail" a module the daemon cannot load ends the daemon, and with it every sound of
// the session; a correction that fails to load must cost only itself.
std::string filterChainDropIn(const CorrectionFilters& filters, std::string_view targetSink) {
  return "# Vesmiro: Raumkorrektur. \"Korrektur aus\" in Vesmiro entfernt diese Datei.\n"
         "context.modules = [\n" +
         moduleEntry(filters, targetSink, " flags = [ nofail ]") + "]\n";
}

}  // namespace vesmiro::platform::linux_backend
