#include "platform/linux/sound_file_sndfile.h"

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <utility>

namespace vesmiro::platform::linux_backend {

namespace {

// Decoding goes through an interleaved block of this many frames, so a long file never needs
// a second full-size copy of its samples.
constexpr sf_count_t kReadBlockFrames = 16384;

struct SndfileClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

class SndfileSoundFile final : public SoundFile {
 public:
  SndfileSoundFile(std::unique_ptr<SNDFILE, SndfileClose> file, const SF_INFO& info)
      : file_(std::move(file)), info_(info) {}

  [[nodiscard]] double sampleRate() const override { return info_.samplerate; }
  [[nodiscard]] std::uint32_t channelCount() const override {
    return static_cast<std::uint32_t>(info_.channels);
  }
  [[nodiscard]] std::int64_t frameLength() const override { return info_.frames; }

  [[nodiscard]] support::Expected<std::vector<std::vector<float>>> read(
      std::int64_t frames) override {
    auto channels = static_cast<std::size_t>(info_.channels);
    std::vector<std::vector<float>> result(channels);
    std::int64_t wanted = std::clamp<std::int64_t>(frames, 0, info_.frames);
    for (auto& channel : result) channel.reserve(static_cast<std::size_t>(wanted));
    std::vector<float> block(static_cast<std::size_t>(kReadBlockFrames) * channels);
    while (wanted > 0) {
      sf_count_t asked = std::min<sf_count_t>(wanted, kReadBlockFrames);
      sf_count_t got = sf_readf_float(file_.get(), block.data(), asked);
      if (got < 0 || (got == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR))
        return support::fail(std::string("cannot read the sound file: ") +
                             sf_strerror(file_.get()));
      if (got == 0) break;
      for (sf_count_t frame = 0; frame < got; ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel)
          result[channel].push_back(block[static_cast<std::size_t>(frame) * channels + channel]);
      wanted -= got;
    }
    return result;
  }

 private:
  std::unique_ptr<SNDFILE, SndfileClose> file_;
  SF_INFO info_;
};

}  // namespace

support::Expected<std::unique_ptr<SoundFile>> SndfileSoundFiles::open(
    const std::filesystem::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileClose> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file)
    return support::fail("cannot open the sound file " + path.string() + ": " +
                         sf_strerror(nullptr));
  // Integer files are scaled to −1…1 by libsndfile already; float files are taken as stored.
  if (info.channels <= 0 || info.samplerate <= 0)
    return support::fail("the sound file " + path.string() + " has no usable format");
  return std::make_unique<SndfileSoundFile>(std::move(file), info);
}

}  // namespace vesmiro::platform::linux_backend
