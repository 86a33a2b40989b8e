// Kind "file": a track of the web application's own folder played as a test signal.

#include "audio/file_signal.h"

#include "audio/capture_messages.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vesmiro::audio {

namespace {

// Caps only a length the request names; without one the whole file is taken, however long.
constexpr double kMaximumFileSeconds = 3600.0;
constexpr double kMaximumGain = 16.0;

}  // namespace

support::Expected<SignalBuffer> buildFileSignal(const FileSignal& request,
                                              const std::filesystem::path& webRoot,
                                              platform::SoundFiles& soundFiles,
                                              platform::SystemLog& log) {
  const std::string& path = request.path;
  // Joined as text, so a leading "/" stays below the web folder instead of replacing it.
  std::filesystem::path file = webRoot.string() + "/" + path;
  std::error_code error;
  // The text test also refuses names such as "a..b.wav". Given an error code, is_regular_file
  // returns false instead of throwing, so a failed lookup counts as a missing track.
  if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, error)) {
    log.write("Vesmiro Audio: Titel fehlt " + path);
    return support::fail(std::string(messages::kTrackMissing));
  }
  auto opened = soundFiles.open(file);
  if (!opened) return std::unexpected(support::forLog(opened.error()));
  platform::SoundFile& sound = **opened;
  double rate = sound.sampleRate();
  std::uint32_t channelCount = sound.channelCount();
  // Written as a negation so that a NaN rate is refused as well; the rate is a divisor below.
  if (!(rate > 0) || channelCount == 0) return support::fail(std::string(messages::kTrackUnconvertible));

  double seconds = request.seconds;
  double duration = std::isfinite(seconds) && seconds > 0
                        ? std::min(seconds, kMaximumFileSeconds)
                        : static_cast<double>(sound.frameLength()) / rate;
  // A request for 2.5 s at 48000 Hz asks for 120000 frames; a file of 96000 frames limits that to
  // 96000. Zero, negative or non-finite seconds have already been replaced by the file's own
  // duration.
  auto frames = std::max<std::int64_t>(
      0, std::min(static_cast<std::int64_t>(duration * rate), sound.frameLength()));
  if (frames == 0) return support::fail(std::string(messages::kTrackUnreadable));
  auto samples = sound.read(frames);
  if (!samples) return std::unexpected(support::forLog(samples.error()));
  if (samples->empty()) return support::fail(std::string(messages::kTrackUnreadable));

  // A non-finite gain plays at 1, a negative one becomes 0 and a gain of 20 becomes 16.
  double gain = std::isfinite(request.gain) ? std::clamp(request.gain, 0.0, kMaximumGain) : 1.0;
  const std::vector<float>& first = (*samples)[0];
  // A mono file feeds both sides from its single channel; channels beyond the second are ignored.
  const std::vector<float>& second = samples->size() > 1 ? (*samples)[1] : first;
  std::size_t length = first.size();
  SignalBuffer signal{.pcm = {.sampleRate = rate,
                              .channels = {std::vector<float>(length), std::vector<float>(length)}},
                      .loop = false};
  // Choosing one side silences the other, so the signal keeps two channels either way.
  float leftGain = request.channel == FileChannel::right ? 0.0f : static_cast<float>(gain);
  float rightGain = request.channel == FileChannel::left ? 0.0f : static_cast<float>(gain);
  for (std::size_t i = 0; i < length; ++i) {
    signal.pcm.channels[0][i] = first[i] * leftGain;
    signal.pcm.channels[1][i] = (i < second.size() ? second[i] : 0.0f) * rightGain;
  }
  return signal;
}

}  // namespace vesmiro::audio
