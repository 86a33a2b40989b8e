#include "services/room_correction_requests.h"

#include <algorithm>

namespace vesmiro::services {

namespace {

using platform::CorrectionFilter;

bool withinLimits(const CorrectionFilter& filter) {
  return filter.frequency >= kMinCorrectionFrequency &&
         filter.frequency <= kMaxCorrectionFrequency && filter.gainDb >= kMinCorrectionGainDb &&
         filter.gainDb <= kMaxCorrectionGainDb && filter.q > 0 && filter.q <= kMaxCorrectionQ;
}

bool withinLimits(const std::vector<CorrectionFilter>& channel) {
  return channel.size() <= kMaxCorrectionFilters &&
         std::ranges::all_of(channel, [](const auto& filter) { return withinLimits(filter); });
}

bridge::CorrectionAnswer failed(std::string message, platform::CorrectionState state) {
  return {.ok = false, .message = std::move(message), .state = std::move(state)};
}

}  // namespace

bool withinCorrectionLimits(const platform::CorrectionFilters& filters) {
  return filters.preampDb <= 0 && filters.preampDb >= kMinCorrectionPreampDb &&
         withinLimits(filters.left) && withinLimits(filters.right);
}

bridge::CorrectionAnswer RoomCorrectionRequests::answer(const bridge::CorrectionRequest& request) {
  using Operation = bridge::CorrectionRequest::Operation;
  switch (request.operation) {
    case Operation::state:
      return {.state = correction_.state()};
    case Operation::apply: {
      if (!request.filters || !withinCorrectionLimits(*request.filters))
        return failed(std::string(kInvalidCorrectionText), correction_.state());
      auto applied = correction_.apply(*request.filters, request.target);
      if (!applied) return failed(applied.error().text, correction_.state());
      return {.state = std::move(*applied)};
    }
    case Operation::remove: {
      auto removed = correction_.remove();
      if (!removed) return failed(removed.error().text, correction_.state());
      return {.state = std::move(*removed)};
    }
    case Operation::unknown:
      break;
  }
  return failed(std::string(kUnknownCorrectionOpText), correction_.state());
}

}  // namespace vesmiro::services
