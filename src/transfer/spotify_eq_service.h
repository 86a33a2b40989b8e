#pragma once

#include "bridge/event_delivery.h"
#include "bridge/page_services.h"
#include "transfer/spotify_eq.h"

namespace vesmiro::transfer {

// The page's "spotifyEq" requests: each is answered with one "spotifyEq" event to the web view
// that asked. Runs on the equalizer queue.
class SpotifyEqService final : public bridge::EqualizerService {
 public:
  SpotifyEqService(SpotifyEQ& equalizer, bridge::EventDelivery& events)
      : equalizer_(equalizer), events_(events) {}

  void handle(const std::string& id, const nlohmann::json& body,
              bridge::WeakWebView webView) override {
    events_.send(equalizer_.handle(id, body), std::move(webView));
  }

 private:
  SpotifyEQ& equalizer_;
  bridge::EventDelivery& events_;
};

}  // namespace vesmiro::transfer
