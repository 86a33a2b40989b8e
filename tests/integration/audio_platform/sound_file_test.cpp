/*
 * Writes short stereo files with libsndfile itself and reads them back through SndfileSoundFiles,
 * so the expected samples come from a formula and not from stored recordings. One test checks
 * rate, channel split and reading in two portions for three encodings. The other checks that a
 * missing file and a file of plain text are both refused. Each test works in its own temporary
 * folder.
 */
#include "platform/linux/sound_file_sndfile.h"

#include "support/temporary_folder.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <fstream>

namespace vesmiro::platform::linux_backend {
namespace {

// Writes `frames` stereo frames with left = i / frames and right = −left.
void writeFile(const std::filesystem::path& path, int format, int rate, int frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion leaves only this helper; the calling test carries on to its own checks.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples;
  for (int i = 0; i < frames; ++i) {
    // The values run from 0 to just below 1, so neither channel leaves the range that integer
    // formats can hold.
    float value = static_cast<float>(i) / static_cast<float>(frames);
    samples.push_back(value);
    samples.push_back(-value);
  }
  // The call counts frames, not floats: 40000 frames take 80000 interleaved values.
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

TEST(SndfileSoundFiles, ReadsWavAndFlacAsFloatChannelsAtTheirRate) {
  vesmiro::testing::TemporaryFolder folder;
  struct Case {
    const char* name;
    int format;
    // Largest difference allowed per sample: none for float, two quantisation steps for the
    // integer formats.
    float tolerance;
  };
  for (auto [name, format, tolerance] :
       {Case{"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f},
        Case{"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.0f / 32768},
        Case{"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2.0f / 8388608}}) {
    SCOPED_TRACE(name);
    auto path = folder.path() / name;
    writeFile(path, format, 44100, 40000);
    SndfileSoundFiles files;
    auto opened = files.open(path);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    auto& file = **opened;
    EXPECT_EQ(file.sampleRate(), 44100);
    EXPECT_EQ(file.channelCount(), 2u);
    EXPECT_EQ(file.frameLength(), 40000);
    // More than one read block, and fewer frames than the file has.
    auto read = file.read(30000);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2u);
    ASSERT_EQ((*read)[0].size(), 30000u);
    // The last frame of the first portion, 29999 / 40000 = 0.749975.
    EXPECT_NEAR((*read)[0][29999], 29999.0f / 40000, tolerance);
    EXPECT_NEAR((*read)[1][20000], -0.5f, tolerance);
    // The rest, and nothing after the end.
    auto rest = file.read(30000);
    ASSERT_TRUE(rest.has_value());
    // 40000 − 30000 = 10000: asking for more than is left gives a short result, not an error.
    EXPECT_EQ((*rest)[0].size(), 10000u);
  }
}

TEST(SndfileSoundFiles, MissingAndUnreadableFilesFailWithADescription) {
  vesmiro::testing::TemporaryFolder folder;
  SndfileSoundFiles files;
  auto missing = files.open(folder.path() / "none.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find("none.wav"), std::string::npos);
  std::ofstream(folder.path() / "text.wav") << "not a sound file";
  EXPECT_FALSE(files.open(folder.path() / "text.wav").has_value());
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend
