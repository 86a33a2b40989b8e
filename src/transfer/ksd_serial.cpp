/*
 * Carries out one request to the loudspeaker: open the port, set it up, send line by line, then
 * listen. exchangeWithSpeaker checks path and lines before it opens anything, so a refused request
 * touches no device. It blocks throughout, which is why KsdSerial runs it as work on its own queue
 * and calls reply from there.
 */
#include "transfer/ksd_serial.h"

#include "platform/system_log.h"
#include "support/text.h"
#include "transfer/ksd_serial_port.h"
#include "transfer/ksd_serial_texts.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace vesmiro::transfer {

namespace {

using Clock = std::chrono::steady_clock;

bool isAdapterPath(const std::string& path, const SerialPortRules& rules) {
  // The prefix test below compares text only, so a path could start correctly and then climb out
  // of the folder with "..".
  if (path.find("..") != std::string::npos) return false;
  return std::any_of(rules.namePrefixes.begin(), rules.namePrefixes.end(),
                     [&](const std::string& prefix) {
                       // Whatever follows the prefix is accepted: folder "/dev" and prefix
                       // "ttyUSB" admit "/dev/ttyUSB0". An empty prefix list admits no path.
                       return path.starts_with((rules.folder / prefix).string());
                     });
}

// The loudspeaker's command language is printable ASCII with tab, line feed and carriage
// return; anything else would reach it as bytes it does not expect.
bool isSpeakerLine(const std::string& line) {
  return line.size() <= kMaxSpeakerLineBytes && std::all_of(line.begin(), line.end(), [](char c) {
           return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
         });
}

}  // namespace

std::chrono::milliseconds replyWindow(std::int64_t waitMs) {
  // A request for 50 ms or a negative one becomes 200 ms, and 60000 ms becomes 8000 ms.
  return std::chrono::milliseconds(
      std::clamp<std::int64_t>(waitMs, kShortestReplyWindow.count(), kLongestReplyWindow.count()));
}

support::Expected<std::string> exchangeWithSpeaker(const KsdExchangeRequest& request,
                                                   const SerialPortRules& rules,
                                                   platform::SystemLog& log,
                                                   const KsdSerialTimings& timings) {
  if (!isAdapterPath(request.path, rules)) {
    log.write("Vesmiro KSD: kein Anschluss " + request.path);
    return support::fail(std::string(ksd_serial_texts::kNotAnAdapter));
  }
  if (request.lines.size() > kMaxSpeakerLines ||
      !std::all_of(request.lines.begin(), request.lines.end(), isSpeakerLine))
    return support::fail(std::string(ksd_serial_texts::kInvalidLines));

  auto port = KsdSerialPort::open(request.path, log);
  if (!port) return std::unexpected(port.error());
  VESMIRO_TRY(port->configure());

  // Set once, so the pauses between lines count too. send looks at it only when a write takes
  // nothing, so a port that keeps taking data is not cut off.
  const auto deadline = Clock::now() + timings.sendingDeadline;
  for (const auto& line : request.lines) {
    VESMIRO_TRY(port->send(line, deadline));
    std::this_thread::sleep_for(timings.linePause);
  }

  std::string received;
  // The window starts after the last line and its pause, and is waited out in full even when the
  // answer comes at once.
  port->receiveUntil(Clock::now() + replyWindow(request.waitMs), received);
  return support::repairUtf8(received);
}

KsdSerial::KsdSerial(SerialPortRules rules, platform::SystemLog& log, KsdSerialTimings timings)
    : rules_(std::move(rules)), log_(log), timings_(timings) {}

KsdSerial::~KsdSerial() {
  // Queued work uses this object's members, so the queue is shut down before they go. Without any
  // exchange there is no queue.
  if (queue_) queue_->shutdown();
}

void KsdSerial::exchange(KsdExchangeRequest request,
                         std::function<void(const support::Expected<std::string>& answer)> reply) {
  if (!queue_) queue_ = std::make_unique<support::SerialQueue>("de.kolvane.vesmiro.ksd-serial");
  queue_->post([this, request = std::move(request), reply = std::move(reply)] {
    support::Expected<std::string> answer;
    try {
      answer = exchangeWithSpeaker(request, rules_, log_, timings_);
    } catch (const std::exception& error) {
      // Only the standard library throws here (memory, threads); the page gets the fixed text.
      log_.write(std::string("Vesmiro KSD: ") + error.what());
      answer = support::fail(std::string(ksd_serial_texts::kConnectionFailed));
    }
    // Outside the try block, so an exception thrown by reply is not turned into a second answer.
    reply(answer);
  });
}

}  // namespace vesmiro::transfer
