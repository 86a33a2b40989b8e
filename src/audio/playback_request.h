#pragma once

#include <optional>
#include <string>
#include <variant>

// The page's "playback" object as the capture engine reads it: the bridge fills in every
// default, so these values are what plays.
namespace vesmiro::audio {

inline constexpr double kDefaultToneAmplitude = 0.1;
inline constexpr double kDefaultFileGain = 1.0;

// Kind "tone": a one-second 1 kHz sine (or noise) that loops.
struct ToneSignal {
  double amplitude = kDefaultToneAmplitude;
  // −1 is left only, 1 right only.
  double pan = 0;
  bool noise = false;
};

// Kind "pcm": the page's own 16-bit little-endian samples as Base64, per channel.
struct PcmSignal {
  // The output's rate when the page names none.
  std::optional<double> sampleRate;
  std::string left;
  std::string right;
  // The page's "same": the right channel repeats the left.
  bool rightSameAsLeft = false;
  bool loop = false;
};

enum class FileChannel { stereo, left, right };

// Kind "file": a track below the web application's folder.
struct FileSignal {
  std::string path;
  // How much of the track plays; 0 (or anything not above 0) plays all of it.
  double seconds = 0;
  double gain = kDefaultFileGain;
  FileChannel channel = FileChannel::stereo;
};

// A kind the engine does not know.
struct UnknownSignal {};

using PlaybackRequest = std::variant<UnknownSignal, ToneSignal, PcmSignal, FileSignal>;

}  // namespace vesmiro::audio
