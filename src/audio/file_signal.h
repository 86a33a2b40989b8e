#pragma once

#include "audio/failure_text.h"
#include "audio/playback_request.h"
#include "audio/signal_buffer.h"
#include "platform/sound_file.h"
#include "platform/system_log.h"

#include <filesystem>

namespace vesmiro::audio {

// A track below `webRoot` as a two-channel signal that plays once, with its gain and side.
[[nodiscard]] support::Expected<SignalBuffer> buildFileSignal(const FileSignal& request,
                                                            const std::filesystem::path& webRoot,
                                                            platform::SoundFiles& soundFiles,
                                                            platform::SystemLog& log);

}  // namespace vesmiro::audio
