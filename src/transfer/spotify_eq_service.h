#pragma once

#include "bridge/page_services.h"
#include "transfer/spotify_eq.h"

namespace vesmiro::transfer {

// The page's "spotifyEq" requests, decoded by the bridge. Runs on the equalizer queue.
class SpotifyEqService final : public bridge::SpotifyEqualizerService {
 public:
  explicit SpotifyEqService(SpotifyEQ& equalizer) : equalizer_(equalizer) {}

  [[nodiscard]] SpotifyEqReply handle(const SpotifyEqRequest& request) override {
    return equalizer_.handle(request);
  }

 private:
  SpotifyEQ& equalizer_;
};

}  // namespace vesmiro::transfer
