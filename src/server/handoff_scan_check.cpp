#include "server/handoff_scan_check.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace vesmiro::server {

namespace {

using json = nlohmann::json;

// Follows the events of the parser and remembers only what the schema rule needs: whether the
// outermost value is an object and what its "schema" member last was.
class SchemaWatcher final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t& text) override { return value(text == kScanSchema); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) outerIsObject_ = true;
    value(false);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    schemaNext_ = depth_ == 1 && name == "schema";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(false);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  [[nodiscard]] bool isScan() const { return outerIsObject_ && schemaMatches_; }

 private:
  // Every value passes through here; the one that follows a top-level "schema" key decides.
  bool value(bool isSchemaText) {
    if (depth_ == 1 && schemaNext_) {
      schemaMatches_ = isSchemaText;
      schemaNext_ = false;
    }
    return true;
  }

  int depth_ = 0;
  bool outerIsObject_ = false;
  bool schemaNext_ = false;
  bool schemaMatches_ = false;
};

}  // namespace

std::optional<std::string_view> scanProblem(std::string_view bytes) {
  SchemaWatcher watcher;
  bool parsed = false;
  try {
    parsed = json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &watcher,
                             json::input_format_t::json,
                             /*strict=*/true);
  } catch (const json::exception&) {
    parsed = false;
  }
  if (!parsed) return kScanNotJsonText;
  if (!watcher.isScan()) return kScanUnknownFormatText;
  return std::nullopt;
}

}  // namespace vesmiro::server
