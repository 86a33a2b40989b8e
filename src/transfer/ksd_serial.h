#pragma once

#include "bridge/page_services.h"
#include "support/failure.h"
#include "support/serial_queue.h"
#include "transfer/serial_operations.h"
#include "transfer/serial_ports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::transfer {

inline constexpr std::size_t kMaxSpeakerLines = 400;
inline constexpr std::size_t kMaxSpeakerLineBytes = 256;
inline constexpr std::chrono::milliseconds kShortestReplyWindow{200};
inline constexpr std::chrono::milliseconds kLongestReplyWindow{8000};

struct KsdSerialTimings {
  // For all lines together; a port that stops taking data must not hold the queue for long.
  std::chrono::milliseconds sendingDeadline{10'000};
  // After each line, so the loudspeaker has taken it before the next one comes.
  std::chrono::milliseconds linePause{150};
};

// The reply window the page asked for, held to what the loudspeaker needs and what a user
// waits for.
[[nodiscard]] std::chrono::milliseconds replyWindow(std::int64_t waitMs);

// Sends the lines byte for byte over one of the adapters `rules` names and answers everything
// that arrives within the reply window, as UTF-8 with invalid bytes replaced. Blocks for the
// whole exchange. Every failure carries the text the page shows.
[[nodiscard]] support::Expected<std::string> exchangeWithSpeaker(
    const KsdExchangeRequest& request, const SerialPortRules& rules, platform::SystemLog& log,
    const KsdSerialTimings& timings = {});

// The page's "serialExchange": one exchange at a time on the serial link's own queue, made on
// the first request.
class KsdSerial final : public bridge::SerialExchangeService {
 public:
  KsdSerial(SerialPortRules rules, platform::SystemLog& log, KsdSerialTimings timings = {});
  ~KsdSerial() override;

  void exchange(KsdExchangeRequest request,
                std::function<void(const support::Expected<std::string>& answer)> reply) override;

 private:
  SerialPortRules rules_;
  platform::SystemLog& log_;
  KsdSerialTimings timings_;
  // Only the main thread, which receives the page's messages, makes it.
  std::unique_ptr<support::SerialQueue> queue_;
};

}  // namespace vesmiro::transfer
