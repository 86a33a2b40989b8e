#pragma once

#include "support/failure.h"
#include "support/unique_fd.h"

#include <chrono>
#include <string>
#include <string_view>

namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::transfer {

// One open serial device, claimed for this program alone while it is open. The line setting is
// the loudspeaker's fixed one: 115200 baud, 8N1, raw, no flow control, reads that return at once.
class KsdSerialPort {
 public:
  // Opens and claims `path`; the failure texts are the ones the page shows.
  [[nodiscard]] static support::Expected<KsdSerialPort> open(const std::string& path,
                                                             platform::SystemLog& log);
  KsdSerialPort(KsdSerialPort&&) noexcept = default;
  KsdSerialPort& operator=(KsdSerialPort&&) noexcept = default;
  ~KsdSerialPort();

  // Sets the line and discards whatever either direction still holds.
  [[nodiscard]] support::Expected<void> configure();
  // Writes every byte of `line`, waiting for room while `deadline` has not passed; then waits
  // until the line is on the wire.
  [[nodiscard]] support::Expected<void> send(std::string_view line,
                                             std::chrono::steady_clock::time_point deadline);
  // Appends what arrives until `end`; never returns earlier.
  void receiveUntil(std::chrono::steady_clock::time_point end, std::string& received);

 private:
  explicit KsdSerialPort(support::UniqueFd fd) : fd_(std::move(fd)) {}
  support::UniqueFd fd_;
};

}  // namespace vesmiro::transfer
