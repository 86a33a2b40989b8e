#pragma once

#include "support/failure.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vesmiro::platform {

// An audio file opened for reading (wav, flac). Opening only reads the header, so a caller can
// decide how much of a long file it needs before any sample is decoded.
class SoundFile {
 public:
  virtual ~SoundFile() = default;

  [[nodiscard]] virtual double sampleRate() const = 0;
  [[nodiscard]] virtual std::uint32_t channelCount() const = 0;
  // Frames in the whole file.
  [[nodiscard]] virtual std::int64_t frameLength() const = 0;

  // Reads up to `frames` frames from the current position as 32-bit floats in −1…1, one array
  // per channel; fewer at the end of the file. A failure carries a description for the log.
  [[nodiscard]] virtual support::Expected<std::vector<std::vector<float>>> read(
      std::int64_t frames) = 0;
};

class SoundFiles {
 public:
  virtual ~SoundFiles() = default;

  // A failure (missing file, unknown format) carries a description for the log.
  [[nodiscard]] virtual support::Expected<std::unique_ptr<SoundFile>> open(
      const std::filesystem::path& path) = 0;
};

}  // namespace vesmiro::platform
