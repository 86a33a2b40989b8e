/*
 * Cycles strings between a queue and a spare list: next() reuses a spare or makes a new one,
 * takePending() swaps the queue out, and giveBack() returns the strings to the spares.
 */
#include "audio/event_outbox.h"

namespace vesmiro::audio {

void EventOutbox::prepare(std::size_t slots, std::size_t capacity) {
  pending_.reserve(slots);
  spare_.reserve(slots);
  while (pending_.size() + spare_.size() < slots) {
    spare_.emplace_back();
    spare_.back().reserve(capacity);
  }
}

std::string& EventOutbox::next() {
  if (spare_.empty()) {
    pending_.emplace_back();
  } else {
    pending_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  // A reused string still holds its last event; clear() drops the text but keeps the capacity.
  pending_.back().clear();
  return pending_.back();
}

void EventOutbox::takePending(std::vector<std::string>& drained) { drained.swap(pending_); }

void EventOutbox::giveBack(std::vector<std::string>& drained) {
  // Every string ever made fits back without the vector growing on the audio thread later.
  spare_.reserve(spare_.size() + drained.size() + pending_.size());
  for (auto& text : drained) spare_.push_back(std::move(text));
  drained.clear();
}

}  // namespace vesmiro::audio
