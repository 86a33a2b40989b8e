#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the page asks of the serial link to the loudspeaker.
namespace vesmiro::transfer {

// A USB serial adapter: its device file and the name the page lists.
struct SerialPort {
  std::string path;
  std::string name;
};

// How long the loudspeaker's answer is waited for when the page does not say.
inline constexpr std::int64_t kDefaultReplyWaitMs = 1500;

// One exchange: the lines go out byte for byte, then everything arriving within the reply window
// is the answer.
struct KsdExchangeRequest {
  std::string path;
  std::vector<std::string> lines;
  std::int64_t waitMs = kDefaultReplyWaitMs;
};

}  // namespace vesmiro::transfer
