#pragma once

#include "platform/sound_file.h"

namespace vesmiro::platform::linux_backend {

// Reads sound files through libsndfile: wav and flac exactly, and whatever else the installed
// libsndfile knows (ogg, opus, mp3). Samples come as floats normalised to −1…1 whatever the
// file's own sample format.
class SndfileSoundFiles final : public SoundFiles {
 public:
  [[nodiscard]] support::Expected<std::unique_ptr<SoundFile>> open(
      const std::filesystem::path& path) override;
};

}  // namespace vesmiro::platform::linux_backend
