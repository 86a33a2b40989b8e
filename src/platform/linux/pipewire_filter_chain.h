#pragma once

#include "platform/room_correction.h"

#include <string>
#include <string_view>

namespace vesmiro::platform::linux_backend {

// The names of the correction's two nodes: programs play into the sink, whose filtered sound
// the output stream passes on to the measured device.
inline constexpr std::string_view kCorrectionSinkName = "effect_input.raumkorrektur";
inline constexpr std::string_view kCorrectionOutputName = "effect_output.raumkorrektur";
inline constexpr std::string_view kCorrectionDescription = "Raumkorrektur";

// The `args` block of PipeWire's filter-chain module for the filters, braces included: per
// channel a gain stage that carries the preamp, then the sections as built-in biquads in a
// row, passed on to `targetSink`. It is the same text the page offers as a download, so what a
// user exports and what the program installs are one graph. `targetSink` comes from the sound
// server and may hold anything; it is written as an escaped string.
[[nodiscard]] std::string filterChainArgs(const CorrectionFilters& filters,
                                          std::string_view targetSink);

// A whole configuration for a PipeWire process of its own (`pipewire -c FILE`), which
// installs the correction at once, while the process and the daemon it joined run.
[[nodiscard]] std::string filterChainProcessConfig(const CorrectionFilters& filters,
                                                   std::string_view targetSink);

// A drop-in for the daemon's configuration folder (`pipewire.conf.d`), which makes the daemon
// itself load the correction each time it starts.
[[nodiscard]] std::string filterChainDropIn(const CorrectionFilters& filters,
                                            std::string_view targetSink);

}  // namespace vesmiro::platform::linux_backend
