#include "server/handoff_scan_check.h"

namespace vesmiro::server {

ScanCheck::ScanCheck()
    : json_(
          [this](const json_check::JsonStreamCheck::Member& member) {
            // A later "schema" replaces an earlier one, as in the object a reader builds.
            if (member.name == "schema" && !member.cut)
              schemaMatches_ = member.kind == json_check::JsonStreamCheck::Kind::string &&
                               member.text == kScanSchema;
          },
          // Longer names and values cannot be the schema member or its value.
          kScanSchema.size() + 1) {}

void ScanCheck::arrived(std::string_view piece) {
  if (pastHead_) {
    json_.feed(piece);
    return;
  }
  std::size_t wanted = kByteOrderMark.size() - head_.size();
  head_.append(piece.substr(0, wanted));
  if (head_.size() < kByteOrderMark.size()) return;
  pastHead_ = true;
  if (head_ != kByteOrderMark) json_.feed(head_);
  json_.feed(piece.substr(std::min(wanted, piece.size())));
}

std::optional<std::string_view> ScanCheck::problem() {
  if (!pastHead_) {
    // A text shorter than the mark: whatever it is, it goes through the grammar as it is.
    pastHead_ = true;
    if (head_ != kByteOrderMark) json_.feed(head_);
  }
  if (!json_.finish()) return kScanNotJsonText;
  if (!json_.topLevelIsObject() || !schemaMatches_) return kScanUnknownFormatText;
  return std::nullopt;
}

std::optional<std::string_view> scanProblem(std::string_view bytes) {
  ScanCheck check;
  check.arrived(bytes);
  return check.problem();
}

}  // namespace vesmiro::server
