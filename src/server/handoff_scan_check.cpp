#include "server/handoff_scan_check.h"

#include "support/json_skimmer.h"

#include <string>

namespace vesmiro::server {

std::optional<std::string_view> scanProblem(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  // One pass that checks the grammar of the whole text and reads only the top-level "schema";
  // a scan is mostly numbers, which a general parser would spend its time converting.
  bool schemaMatches = false;
  support::JsonSkimmer scan(bytes);
  bool isObject =
      scan.object([&](const std::string& name, support::JsonSkimmer::Kind kind, std::string value) {
        // A key given twice counts with its last value.
        if (name == "schema")
          schemaMatches = kind == support::JsonSkimmer::Kind::string && value == kScanSchema;
      });
  if (isObject) return schemaMatches ? std::nullopt : std::optional(kScanUnknownFormatText);
  // Not a well-formed object: JSON of another shape, or no JSON at all.
  support::JsonSkimmer other(bytes);
  return other.document() ? kScanUnknownFormatText : kScanNotJsonText;
}

}  // namespace vesmiro::server
