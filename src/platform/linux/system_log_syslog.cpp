#include "platform/linux/system_log_syslog.h"

#include <syslog.h>
#include <string>

namespace vesmiro::platform::linux_backend {

SyslogSystemLog::SyslogSystemLog() { openlog("vesmiro", LOG_PID, LOG_USER); }

SyslogSystemLog::~SyslogSystemLog() { closelog(); }

void SyslogSystemLog::write(std::string_view line) {
  // "%s" keeps a "%" in the text from being read as a format directive.
  syslog(LOG_NOTICE, "%s", std::string(line).c_str());
}

}  // namespace vesmiro::platform::linux_backend
