/*
 * Sends page messages for the room correction through decoding, handling and encoding, and
 * compares the JSON answer with what reached the scripted sound server. One test runs a table of
 * filter sets against a fresh double each time. The other keeps a single double through
 * installing, removing, a server refusal and an unknown operation.
 */
#include "services/room_correction_requests.h"

#include "bridge/page_request_coding.h"
#include "platform/testing/scripted_room_correction.h"

#include <gtest/gtest.h>

namespace vesmiro::services {
namespace {

using json = nlohmann::json;

// The page's message through the bridge's reading, the requests and the bridge's answer.
json answerFor(platform::RoomCorrection& correction, const json& message) {
  // The request object lives for one message, so whatever carries over between messages, such as
  // an installed filter, has to sit in the correction passed in.
  RoomCorrectionRequests requests(correction);
  return bridge::encodeCorrectionAnswer(requests.answer(bridge::decodeCorrectionRequest(message)));
}

// The right channel is empty but present; leaving it out is one of the refused cases below. The
// preamp defaults to a value that is accepted.
json applyMessage(json left, double preamp = -3) {
  return {{"op", "apply"},
          {"target", "Lautsprecher"},
          {"preampDb", preamp},
          {"left", left},
          {"right", json::array()}};
}

// A valid filter, from which the table derives its broken ones.
const json kPeak = {{"type", "peaking"}, {"frequency", 50}, {"gainDb", -8}, {"q", 5}};

// The filters reach the sound server only whole and within the limits; anything else is
// refused with the German text and installs nothing.
TEST(RoomCorrectionRequests, OnlyWholeFiltersWithinTheLimitsAreInstalled) {
  struct Case {
    const char* what;
    json message;
    bool accepted;
  };
  json many = json::array();
  // 33 copies of a valid filter, so their number is the sole reason for refusal.
  for (int i = 0; i < 33; ++i) many.push_back(kPeak);
  // Changes one member of a copy of kPeak, so a refused case points at that member and not at
  // another fault.
  auto with = [](const char* key, json value) {
    json filter = kPeak;
    filter[key] = std::move(value);
    return json::array({filter});
  };
  // Two empty channels are a valid correction, while a gap or a value outside its range in one
  // filter refuses the entire message.
  const Case cases[] = {
      {"a peak and shelves",
       applyMessage({kPeak,
                     {{"type", "lowshelf"}, {"frequency", 30}, {"gainDb", 2}, {"q", 0.71}},
                     {{"type", "highshelf"}, {"frequency", 8000}, {"gainDb", -2}, {"q", 0.71}}}),
       true},
      {"no filters at all", applyMessage(json::array()), true},
      {"unknown type", applyMessage(with("type", "notch")), false},
      {"frequency as text", applyMessage(with("frequency", "50")), false},
      {"frequency too low", applyMessage(with("frequency", 5)), false},
      {"frequency too high", applyMessage(with("frequency", 30000)), false},
      {"boost beyond the limit", applyMessage(with("gainDb", 25)), false},
      {"Q of zero", applyMessage(with("q", 0)), false},
      {"missing Q",
       applyMessage(json::array({{{"type", "peaking"}, {"frequency", 50}, {"gainDb", 1}}})), false},
      {"more sections than the server runs", applyMessage(many), false},
      {"a positive preamp", applyMessage(json::array({kPeak}), 2), false},
      {"no right channel", {{"op", "apply"}, {"preampDb", 0}, {"left", json::array()}}, false},
  };
  for (const auto& c : cases) {
    // A new double for each case, so the count of installs belongs to this case alone.
    platform::testing::ScriptedRoomCorrection correction;
    auto answer = answerFor(correction, c.message);
    EXPECT_EQ(answer["ok"], c.accepted) << c.what << ": " << answer.dump();
    // Guards against an answer that says no after the filter has already been installed.
    EXPECT_EQ(correction.applied.size(), c.accepted ? 1u : 0u) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(answer["message"], kInvalidCorrectionText) << c.what;
    }
  }
}

// The steps build on each other: removal needs the filter installed first, and all answers report
// the state of the same double.
TEST(RoomCorrectionRequests, AnswersCarryTheStateAndTheServersOwnRefusal) {
  platform::testing::ScriptedRoomCorrection correction;
  auto applied = answerFor(correction, applyMessage({kPeak}));
  EXPECT_EQ(applied["server"], "pipewire");
  EXPECT_EQ(applied["installed"], true);
  EXPECT_EQ(applied["sink"], "effect_input.raumkorrektur");
  EXPECT_EQ(applied["target"], "Lautsprecher");
  ASSERT_EQ(correction.applied.size(), 1u);
  // at() throws on an empty list, so a lost filter fails the test rather than reading out of
  // bounds.
  const auto& filter = correction.applied[0].left.at(0);
  EXPECT_EQ(filter.kind, platform::CorrectionFilter::Kind::peaking);
  EXPECT_EQ(filter.frequency, 50);
  EXPECT_EQ(filter.gainDb, -8);
  EXPECT_EQ(filter.q, 5);
  EXPECT_EQ(correction.applied[0].preampDb, -3);

  auto removed = answerFor(correction, {{"op", "remove"}});
  EXPECT_EQ(removed["ok"], true);
  EXPECT_EQ(removed["installed"], false);

  // A refusal from the server itself: the message is valid, so the server's own text must come
  // back in place of the general one, together with the server's name.
  correction.current.server = platform::SoundServerKind::pulseAudio;
  correction.failure = "Der Tonserver hier ist PulseAudio.";
  auto refused = answerFor(correction, applyMessage({kPeak}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["server"], "pulseaudio");
  EXPECT_EQ(refused["message"], "Der Tonserver hier ist PulseAudio.");

  // The failure set above is still in place, yet the text is the one for unknown operations, so
  // such a message is turned down before the server's refusal can matter.
  auto unknown = answerFor(correction, {{"op", "explode"}});
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["message"], kUnknownCorrectionOpText);
}

}  // namespace
}  // namespace vesmiro::services
