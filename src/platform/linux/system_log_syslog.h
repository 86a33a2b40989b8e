#pragma once

#include "platform/system_log.h"

namespace vesmiro::platform::linux_backend {

// The system log through syslog(3), which journald collects on current desktops.
class SyslogSystemLog final : public SystemLog {
 public:
  SyslogSystemLog();
  ~SyslogSystemLog() override;
  void write(std::string_view line) override;
};

}  // namespace vesmiro::platform::linux_backend
