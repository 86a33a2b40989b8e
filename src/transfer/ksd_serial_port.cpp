#include "transfer/ksd_serial_port.h"

#include "platform/system_log.h"
#include "transfer/ksd_serial_texts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace vesmiro::transfer {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longest wait for the port to take data before the deadline is looked at again.
constexpr auto kWritableWait = 100ms;
// Pause between reads when nothing has arrived.
constexpr auto kReadPause = 20ms;
constexpr std::size_t kReadBufferSize = 4096;

std::string errorText(int error) { return std::system_category().message(error); }

}  // namespace

support::Expected<KsdSerialPort> KsdSerialPort::open(const std::string& path,
                                                     platform::SystemLog& log) {
  // Non-blocking, so neither a missing carrier nor a full buffer can hold the queue.
  support::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  int error = fd.valid() ? 0 : errno;
  // Linux lets any number of programs open one tty; exclusive mode makes every later open fail
  // with EBUSY. The kernel lets a process with CAP_SYS_ADMIN past that mark, so a port that
  // already carries it counts as busy here too.
  int exclusive = 0;
  if (fd.valid() && ::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    fd.reset();
    error = EBUSY;
  }
  if (fd.valid()) ::ioctl(fd.get(), TIOCEXCL);
  if (!fd.valid()) {
    log.write("Vesmiro KSD: open " + errorText(error));
    return support::fail(
        std::string(error == EBUSY ? ksd_serial_texts::kBusy : ksd_serial_texts::kCannotOpen));
  }
  return KsdSerialPort(std::move(fd));
}

KsdSerialPort::~KsdSerialPort() {
  // Exclusive mode outlives this descriptor while another one stays open; give the port back.
  if (fd_.valid()) ::ioctl(fd_.get(), TIOCNXCL);
}

support::Expected<void> KsdSerialPort::configure() {
  termios settings{};
  if (::tcgetattr(fd_.get(), &settings) != 0)
    return support::fail(std::string(ksd_serial_texts::kCannotConfigure));
  ::cfmakeraw(&settings);
  // Exactly these control flags: no parity, one stop bit, no hardware flow control, modem lines
  // ignored and no hang-up on close. The speed bits are added below.
  settings.c_cflag = CS8 | CREAD | CLOCAL;
  ::cfsetispeed(&settings, B115200);
  ::cfsetospeed(&settings, B115200);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_.get(), TCSANOW, &settings) != 0)
    return support::fail(std::string(ksd_serial_texts::kCannotConfigure));
  ::tcflush(fd_.get(), TCIOFLUSH);
  return {};
}

support::Expected<void> KsdSerialPort::send(std::string_view line, Clock::time_point deadline) {
  auto aborted = [] { return support::fail(std::string(ksd_serial_texts::kSendingAborted)); };
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t written = ::write(fd_.get(), line.data() + sent, line.size() - sent);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
      continue;
    }
    if (written == 0 || (errno != EAGAIN && errno != EINTR)) return aborted();
    if (Clock::now() >= deadline) return aborted();
    pollfd writable{.fd = fd_.get(), .events = POLLOUT, .revents = 0};
    ::poll(&writable, 1, static_cast<int>(kWritableWait.count()));
  }
  while (::tcdrain(fd_.get()) != 0 && errno == EINTR) {
  }
  return {};
}

void KsdSerialPort::receiveUntil(Clock::time_point end, std::string& received) {
  char buffer[kReadBufferSize];
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
    if (count > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    // Nothing yet, or a read error such as an adapter pulled out: the window is waited out
    // either way, so the page always gets what did arrive.
    std::this_thread::sleep_for(std::min<Clock::duration>(kReadPause, end - now));
  }
}

}  // namespace vesmiro::transfer
