#pragma once

#include <string_view>

namespace vesmiro::platform {

// The system log. One call writes one line, exactly the text given ("Vesmiro Audio: …"); the
// log has no levels.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(std::string_view line) = 0;
};

}  // namespace vesmiro::platform
