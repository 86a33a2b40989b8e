#pragma once

#include "json_check/stream_check.h"
#include "server/body_check.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::server {

inline constexpr std::string_view kScanSchema = "vesmiro-scan-v1";
inline constexpr std::string_view kScanNotJsonText = "Der Scan ist kein gültiges JSON.";
inline constexpr std::string_view kScanUnknownFormatText = "Unbekanntes Scanformat.";
// RFC 8259 §8.1 lets a reader ignore a byte-order mark before the text; the check skips it and
// the store drops it, so the poll answer stays valid JSON.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Checks an uploaded scan in one streaming pass without building it in memory: it must be JSON
// (RFC 8259, UTF-8, nothing after the value) and an object whose "schema" is the scan schema.
// A key given twice counts with its last value, as a reader that builds the object would see it.
class ScanCheck final : public BodyCheck {
 public:
  ScanCheck();
  // The grammar check reports to this object, so it stays where it was made.
  ScanCheck(const ScanCheck&) = delete;
  ScanCheck& operator=(const ScanCheck&) = delete;
  void arrived(std::string_view piece) override;
  // The German message for the first rule the scan breaks, none for a good scan.
  [[nodiscard]] std::optional<std::string_view> problem() override;

 private:
  json_check::JsonStreamCheck json_;
  // The first bytes, held until they tell whether a byte-order mark leads the text.
  std::string head_;
  bool pastHead_ = false;
  bool schemaMatches_ = false;
};

// The same check over a scan that is already whole.
[[nodiscard]] std::optional<std::string_view> scanProblem(std::string_view bytes);

}  // namespace vesmiro::server
