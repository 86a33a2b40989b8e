#pragma once

#include "bridge/event_delivery.h"
#include "bridge/page_services.h"
#include "transfer/music_eq.h"

namespace vesmiro::transfer {

// The page's "musicEq" requests: each is answered with one "musicEq" event to the web view that
// asked. Runs on the equalizer queue.
class MusicEqService final : public bridge::EqualizerService {
 public:
  MusicEqService(MusicEQ& equalizer, bridge::EventDelivery& events)
      : equalizer_(equalizer), events_(events) {}

  void handle(const std::string& id, const nlohmann::json& body,
              bridge::WeakWebView webView) override {
    events_.send(equalizer_.answer(id, body), std::move(webView));
  }

 private:
  MusicEQ& equalizer_;
  bridge::EventDelivery& events_;
};

}  // namespace vesmiro::transfer
