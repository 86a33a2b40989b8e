#pragma once

#include "bridge/page_services.h"
#include "transfer/music_eq.h"

namespace vesmiro::transfer {

// The page's "musicEq" requests, decoded by the bridge. Runs on the equalizer queue.
class MusicEqService final : public bridge::MusicEqualizerService {
 public:
  explicit MusicEqService(MusicEQ& equalizer) : equalizer_(equalizer) {}

  [[nodiscard]] MusicEqReply handle(const MusicEqRequest& request) override {
    return equalizer_.answer(request);
  }

 private:
  MusicEQ& equalizer_;
};

}  // namespace vesmiro::transfer
