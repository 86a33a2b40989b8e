#include "bridge/capture_event_json.h"
#include "bridge/capture_event_text.h"
#include "bridge/playback_request_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vesmiro::bridge {
namespace {

using nlohmann::json;

// The page reads these texts as they stand: an integer stays an integer ("sampleRate":0 of an
// empty stop) and a rate stays a floating-point number ("sampleRate":48000.0).
TEST(CaptureEventCoding, EventsAreTheTextsThePageReads) {
  struct Case {
    audio::CaptureEvent event;
    std::string text;
  };
  const Case cases[] = {
      {audio::CaptureNothingRecorded{},
       R"({"data":"","event":"capture","sampleRate":0,"state":"done"})"},
      {audio::CaptureStarted{.sampleRate = 48000,
                             .device = "UMIK-1",
                             .channels = 2,
                             .deviceMatched = true,
                             .rate = audio::RateChange{.before = 44100, .now = 48000},
                             .output = "Lautsprecher",
                             .outputType = "usb",
                             .outputRate = 48000},
       R"({"channels":2,"device":"UMIK-1","deviceMatched":true,"event":"capture",)"
       R"("output":"Lautsprecher","outputRate":48000.0,"outputType":"usb","rateBefore":44100.0,)"
       R"("rateNow":48000.0,"sampleRate":48000.0,"state":"started"})"},
      {audio::CaptureStarted{.sampleRate = 44100,
                             .device = "Standardeingang",
                             .channels = 1,
                             .rateUnsupported = true},
       R"({"channels":1,"device":"Standardeingang","event":"capture","rateUnsupported":true,)"
       R"("sampleRate":44100.0,"state":"started"})"},
      {audio::CaptureFailed{.message = "Nein.", .permissionDenied = true},
       R"({"event":"capture","message":"Nein.","reason":"permission","state":"error"})"},
      {audio::CaptureFailed{.message = "Kein Audioeingang."},
       R"({"event":"capture","message":"Kein Audioeingang.","state":"error"})"},
      {audio::CaptureWarmFailed{.message = "Aus."},
       R"({"event":"capture","message":"Aus.","state":"warmFail"})"},
      {audio::CapturePlaying{.offsetSeconds = 0.25,
                             .seconds = 1,
                             .loop = true,
                             .output = "K",
                             .bypassedCorrection = true},
       R"({"bypassedCorrection":true,"event":"capture","loop":true,"offsetSeconds":0.25,)"
       R"("output":"K","seconds":1.0,"state":"playing"})"},
      {audio::CaptureLimitReached{.seconds = 600},
       R"({"event":"capture","seconds":600,"state":"limit"})"},
      {audio::CaptureSignalEnded{}, R"({"event":"capture","state":"ended"})"},
      {audio::CaptureFaded{}, R"({"event":"capture","state":"faded"})"},
      {audio::CaptureInterrupted{.message = "Weg."},
       R"({"event":"capture","message":"Weg.","state":"interrupted"})"},
      {audio::CaptureRestarted{.seconds = 2.5},
       R"({"event":"capture","seconds":2.5,"state":"restarted"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(captureEventText(c.event), c.text) << c.text;

  // A value without a JSON form keeps the whole event from the page.
  EXPECT_EQ(captureEventText(
                audio::CaptureRestarted{.seconds = std::numeric_limits<double>::quiet_NaN()}),
            std::nullopt);
}

TEST(CaptureEventCoding, DoneSaysHowEachSignalWasPlaced) {
  audio::CaptureDone done{
      .sampleRate = 48000,
      .clockPpm = 12.5,
      .signals = std::vector<audio::LocatedSignal>{
          {.clockOffsetSeconds = 1.0, .offsetSeconds = 1.02, .correlation = 0.9},
          {.clockOffsetSeconds = 3.0, .offsetSeconds = 3.0, .loop = true}}};
  EXPECT_EQ(captureDoneJson(done).dump(),
            R"({"clockPpm":12.5,"data":"","event":"capture","sampleRate":48000.0,"signals":[)"
            R"({"clockOffsetSeconds":1.0,"correlation":0.9,"loop":false,)"
            R"("offsetMethod":"correlation","offsetSeconds":1.02},)"
            R"({"clockOffsetSeconds":3.0,"loop":true,"offsetMethod":"clock","offsetSeconds":3.0}],)"
            R"("state":"done"})");
  // A discarded recording carries no signals at all, not an empty list.
  EXPECT_EQ(captureDoneJson({.sampleRate = 44100}).dump(),
            R"({"data":"","event":"capture","sampleRate":44100.0,"state":"done"})");
}

TEST(CaptureEventCoding, TheAudioThreadsTextsAreJson) {
  const std::vector<float> live = {0.5f, -0.25f};
  std::string text;
  appendLevelText(
      {.peakDbfs = -6.5, .rmsDbfs = -240, .seconds = 1.25, .live = live, .liveRate = 48000}, text);
  EXPECT_EQ(text,
            R"({"event":"capture","state":"level","peakDbfs":-6.5,"rmsDbfs":-240,"seconds":1.25,)"
            R"("live":"AAAAPwAAgL4=","liveRate":48000})");
  text.clear();
  appendLevelText({.peakDbfs = -240, .rmsDbfs = -240, .seconds = 0}, text);
  EXPECT_EQ(text,
            R"({"event":"capture","state":"level","peakDbfs":-240,"rmsDbfs":-240,"seconds":0})");

  std::string scratch;
  text.clear();
  appendChunkText({.samples = live, .start = 4096}, scratch, text);
  EXPECT_EQ(text, R"({"event":"capture","state":"chunk","data":"AEAA4A==","start":4096})");
  EXPECT_TRUE(json::accept(text));
}

// The page's "playback" object is read leniently: a value of another type is the default, and
// only the three known kinds play.
TEST(CaptureEventCoding, PlaybackRequestsTakeTheDefaultsOfWhatIsMissingOrMistyped) {
  auto tone = decodePlaybackRequest(
      {{"kind", "tone"}, {"amplitude", "laut"}, {"pan", -1}, {"type", "noise"}});
  ASSERT_TRUE(std::holds_alternative<audio::ToneSignal>(tone));
  EXPECT_EQ(std::get<audio::ToneSignal>(tone).amplitude, audio::kDefaultToneAmplitude);
  EXPECT_EQ(std::get<audio::ToneSignal>(tone).pan, -1);
  EXPECT_TRUE(std::get<audio::ToneSignal>(tone).noise);

  auto pcm = decodePlaybackRequest(
      {{"kind", "pcm"}, {"left", "AAA="}, {"right", "same"}, {"loop", 1}, {"sampleRate", "48000"}});
  ASSERT_TRUE(std::holds_alternative<audio::PcmSignal>(pcm));
  EXPECT_EQ(std::get<audio::PcmSignal>(pcm).left, "AAA=");
  EXPECT_TRUE(std::get<audio::PcmSignal>(pcm).rightSameAsLeft);
  EXPECT_FALSE(std::get<audio::PcmSignal>(pcm).loop);
  EXPECT_EQ(std::get<audio::PcmSignal>(pcm).sampleRate, std::nullopt);
  auto rated = decodePlaybackRequest({{"kind", "pcm"}, {"sampleRate", 0}});
  EXPECT_EQ(std::get<audio::PcmSignal>(rated).sampleRate, 0.0);

  struct Side {
    json channel;
    audio::FileChannel expected;
  };
  for (const Side& side :
       {Side{"left", audio::FileChannel::left}, Side{"right", audio::FileChannel::right},
        Side{"mitte", audio::FileChannel::stereo}, Side{2, audio::FileChannel::stereo}}) {
    auto file = decodePlaybackRequest(
        {{"kind", "file"}, {"path", "a.wav"}, {"channel", side.channel}, {"gain", true}});
    ASSERT_TRUE(std::holds_alternative<audio::FileSignal>(file)) << side.channel;
    EXPECT_EQ(std::get<audio::FileSignal>(file).channel, side.expected) << side.channel;
    EXPECT_EQ(std::get<audio::FileSignal>(file).gain, audio::kDefaultFileGain) << side.channel;
  }

  for (const json& unknown : {json::object(), json{{"kind", "sweep"}}, json{{"kind", 1}}})
    EXPECT_TRUE(std::holds_alternative<audio::UnknownSignal>(decodePlaybackRequest(unknown)))
        << unknown;
}

}  // namespace
}  // namespace vesmiro::bridge
