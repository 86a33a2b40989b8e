#pragma once

#include "bridge/page_services.h"
#include "transfer/serial_operations.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesmiro::transfer {

// Which device files are USB serial adapters on this system.
struct SerialPortRules {
  std::filesystem::path folder;
  std::vector<std::string> namePrefixes;
};

// Linux names USB serial adapters /dev/ttyUSB* (FTDI and similar) and /dev/ttyACM* (CDC ACM).
[[nodiscard]] SerialPortRules linuxSerialPortRules();

// The adapters present now, sorted by name; an unreadable folder gives an empty list.
[[nodiscard]] std::vector<SerialPort> listSerialPorts(const SerialPortRules& rules);

class SerialPortList final : public bridge::SerialPortListService {
 public:
  explicit SerialPortList(SerialPortRules rules) : rules_(std::move(rules)) {}
  [[nodiscard]] std::vector<SerialPort> ports() override { return listSerialPorts(rules_); }

 private:
  SerialPortRules rules_;
};

}  // namespace vesmiro::transfer
