#pragma once

#include "platform/linux/pulse_audio_connection.h"
#include "platform/linux/pulse_audio_transport.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <pulse/volume.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

enum class PulseDirection : std::uint8_t { output, input };

// A copy of what the server said about one sink or source; libpulse's own structures live
// only for the callback.
struct PulseDeviceInfo {
  PulseDirection direction = PulseDirection::output;
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  pa_sample_spec sampleFormat{};
  pa_channel_map channelMap{};
  pa_cvolume volume{};
  bool decibelVolume = false;
  PulseDeviceTraits traits;
};

// The device as people read it: its description, else its name. Both are bytes from the
// server; what is not UTF-8 is shown with replacement characters (the exact name stays in
// `name` for what is passed back to the server).
[[nodiscard]] std::string shownName(const PulseDeviceInfo& device);

struct PulseServerDefaults {
  std::string sink;
  std::string source;
  // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)" from PipeWire's pulse server.
  std::string serverName;
};

// Round trips to the server. Each takes the loop's lock itself and must not run on the loop
// thread. Failures answer nothing, or a libpulse error code where the caller tells "gone"
// (PA_ERR_NOENTITY) from "cannot tell".
[[nodiscard]] std::optional<std::vector<PulseDeviceInfo>> listPulseDevices(
    PulseConnection& connection);
[[nodiscard]] std::expected<PulseDeviceInfo, int> pulseDeviceInfo(PulseConnection& connection,
                                                                  PulseDirection direction,
                                                                  const std::string& name);
[[nodiscard]] std::optional<PulseServerDefaults> pulseServerDefaults(PulseConnection& connection);
// Makes `name` the default output; answers whether the server accepted it.
[[nodiscard]] bool setPulseDefaultSink(PulseConnection& connection, const std::string& name);
// Writes a source's volume; answers whether the server accepted it.
[[nodiscard]] bool setPulseSourceVolume(PulseConnection& connection, const std::string& name,
                                        const pa_cvolume& volume);

}  // namespace vesmiro::platform::linux_backend
