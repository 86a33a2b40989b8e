#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/failure.h"

// What the device access reports about the sound system's devices, as plain values; the bridge
// writes them as the page's "inputLevel" and "audioDevices" answers.
namespace vesmiro::audio {

// The default output, by the name people see, and its transport's name ("" when unknown).
struct OutputInfo {
  std::string output;
  std::string outputType;
};

// The input gain control the page shows and moves.
struct InputGainControl {
  // 0 to 1; none when it could not be read.
  std::optional<float> volume;
  bool settable = false;
  std::optional<float> decibels;
};

struct InputLevel {
  std::string device;
  // None when the input has no gain control at all.
  std::optional<InputGainControl> control;
  // None without a default output.
  std::optional<OutputInfo> output;
};

using InputLevelReport = support::Expected<InputLevel>;

struct DeviceEntry {
  std::string name;
  bool isDefault = false;
  std::uint32_t channels = 0;
  double rate = 0;
};

struct DeviceList {
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
};

using DeviceListReport = support::Expected<DeviceList>;

// The input's rate brought in line with the default output's before a recording.
struct RateMatch {
  std::string device;
  std::string output;
  std::string outputType;
  double outputRate = 0;
  // The input's nominal rate before the alignment and after it.
  double before = 0;
  double rate = 0;
  // The input cannot take the output's rate; it keeps its own.
  bool unsupported = false;
  // Set when a change was tried: whether the device took it.
  std::optional<bool> changed;
};

using RateMatchReport = support::Expected<RateMatch>;

}  // namespace vesmiro::audio
