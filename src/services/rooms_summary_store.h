#pragma once

#include "bridge/page_services.h"
#include "platform/defaults.h"
#include "platform/search_index.h"
#include "platform/system_log.h"
#include "platform/widget_center.h"
#include "services/room_entity.h"
#include "services/rooms_summary.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::services {

// Keeps the room summary the page sends in the user defaults and brings its consumers up to
// date: the widgets after every stored change, desktop search when a room's id or name changed.
// Main thread only; `load` may be called from any thread.
class RoomsSummaryStore final : public bridge::RoomSummaryService {
 public:
  RoomsSummaryStore(platform::Defaults& defaults, platform::WidgetCenter& widgets,
                    platform::SearchIndex& search, platform::SystemLog& log);
  ~RoomsSummaryStore() override;

  RoomsSummaryStore(const RoomsSummaryStore&) = delete;
  RoomsSummaryStore& operator=(const RoomsSummaryStore&) = delete;

  // An invalid summary is ignored, and one that differs from the stored one only in "at" is
  // not stored, so the widgets reload only for real changes.
  void storeSummary(std::string_view summaryJson) override;
  // Hands the stored rooms to desktop search unless it already has these ids and names.
  void refreshConsumers() override;

  // The stored summary; the empty one when nothing valid is stored.
  [[nodiscard]] RoomsSummary load() const;
  // The rooms of the stored summary, in its order.
  [[nodiscard]] std::vector<RoomEntity> rooms() const;

 private:
  platform::Defaults& defaults_;
  platform::WidgetCenter& widgets_;
  platform::SearchIndex& search_;
  platform::SystemLog& log_;
  // What desktop search was last given; empty at start, so the first refresh always indexes.
  std::vector<std::string> indexedSignature_;
  std::shared_ptr<RoomsSummaryStore*> alive_;
};

}  // namespace vesmiro::services
