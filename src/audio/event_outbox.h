#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesmiro::audio {

// Event texts written on an audio thread and carried to the page on the main thread. The texts
// live in strings that are handed back after sending and reused, so once their capacity has
// grown to the events' size, writing an event allocates nothing. Not synchronised: the owner
// guards it with its own lock.
class EventOutbox {
 public:
  // Prepares `slots` strings of `capacity` characters; more come when the main thread falls
  // behind, and stay.
  void prepare(std::size_t slots, std::size_t capacity);

  // An empty string queued as the next event, for the caller to write the event's JSON into.
  [[nodiscard]] std::string& next();
  [[nodiscard]] bool empty() const { return pending_.empty(); }

  // Moves the queued texts into `drained` (which must be empty), in the order they were queued.
  void takePending(std::vector<std::string>& drained);
  // Takes the sent texts of `drained` back for reuse and leaves `drained` empty.
  void giveBack(std::vector<std::string>& drained);

 private:
  std::vector<std::string> pending_;
  std::vector<std::string> spare_;
};

}  // namespace vesmiro::audio
