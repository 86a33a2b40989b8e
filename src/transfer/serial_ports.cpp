/*
 * Lists the device files in a folder whose names begin with one of the given prefixes, sorted by
 * name because directory order is unspecified.
 */
#include "transfer/serial_ports.h"

#include <algorithm>
#include <system_error>

namespace vesmiro::transfer {

SerialPortRules linuxSerialPortRules() { return {"/dev", {"ttyUSB", "ttyACM"}}; }

std::vector<SerialPort> listSerialPorts(const SerialPortRules& rules) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(rules.folder, error), end;
       !error && entries != end; entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (std::any_of(rules.namePrefixes.begin(), rules.namePrefixes.end(),
                    [&](const std::string& prefix) { return name.starts_with(prefix); }))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<SerialPort> ports;
  // Braced initializers are evaluated left to right, so the path is built from the name before the
  // name is moved away.
  for (auto& name : names) ports.push_back({(rules.folder / name).string(), std::move(name)});
  return ports;
}

}  // namespace vesmiro::transfer
