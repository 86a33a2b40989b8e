/*
 * Acts as a serial device on the master side of a pseudo-terminal and records what a program does
 * on the slave side. The constructor makes the terminal and the link, then starts a thread that
 * alone reads and writes the master and builds one session at a time. A closed session moves into
 * finished_ under mutex_, and nextSession() takes sessions out oldest first. The destructor raises
 * stop_ and joins the thread before it closes the descriptors.
 */
#include "ksd_serial_fake_speaker.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vesmiro::testing {

using namespace std::chrono_literals;

FakeSpeaker::FakeSpeaker(const std::filesystem::path& link, Behaviour behaviour)
    : behaviour_(std::move(behaviour)) {
  int slave = -1;
  char name[128];
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  devicePath_ = name;
  // With no slave open the master reports a hang-up; the program's open clears it and its
  // close sets it again, which is how the speaker sees a session begin and end.
  ::close(slave);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  std::filesystem::create_symlink(devicePath_, link);
  // Started last, because run() uses master_ and behaviour_ at once.
  thread_ = std::thread([this] { run(); });
}

FakeSpeaker::~FakeSpeaker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // run() checks stop_ once per pass, so the join returns soon; closing first would leave the
  // thread polling a dead descriptor.
  thread_.join();
  if (heldPort_ >= 0) ::close(heldPort_);
  ::close(master_);
}

void FakeSpeaker::holdPort(bool exclusive) {
  // Held until the destructor, so run() sees no hang-up and finishes no session while this
  // descriptor is open.
  heldPort_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (heldPort_ < 0 || (exclusive && ::ioctl(heldPort_, TIOCEXCL) != 0))
    throw std::runtime_error("cannot hold the port");
}

std::optional<FakeSpeaker::Session> FakeSpeaker::nextSession(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!sessionEnded_.wait_for(lock, timeout, [&] { return !finished_.empty(); }))
    return std::nullopt;
  Session session = std::move(finished_.front());
  finished_.erase(finished_.begin());
  return session;
}

bool FakeSpeaker::everOpened() {
  std::lock_guard lock(mutex_);
  return everOpened_;
}

void FakeSpeaker::run() {
  std::optional<Session> current;
  Clock::time_point lastSeenClosed = Clock::now();
  std::optional<Clock::time_point> greetingDue;
  // The master is non-blocking: when its buffer is full, write fails and the remaining bytes are
  // dropped instead of stalling the thread.
  auto writeAll = [this](const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t count = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
  };
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // POLLHUP is reported even when no events are requested, so sessions are still noticed with
    // reads off.
    pollfd port{
        .fd = master_, .events = static_cast<short>(behaviour_.reads ? POLLIN : 0), .revents = 0};
    const auto beforePoll = Clock::now();
    ::poll(&port, 1, 5);
    const auto now = Clock::now();
    const bool closed = (port.revents & POLLHUP) != 0;
    if (!closed && !current) {
      current = Session{.openedBy = lastSeenClosed, .closedAt = {}, .arrivals = {}};
      if (!behaviour_.greeting.empty()) greetingDue = now + behaviour_.greetingDelay;
      std::lock_guard lock(mutex_);
      everOpened_ = true;
    }
    if (port.revents & POLLIN) {
      char buffer[4096];
      ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count > 0) {
        std::string bytes(buffer, static_cast<std::size_t>(count));
        if (current) current->arrivals.push_back({now, bytes});
        for (char c : bytes)
          if (c == '\r') writeAll(behaviour_.replyToEachLine);
        // Data left over after a close comes with POLLIN and POLLHUP together; going round again
        // empties the buffer before the session is finished.
        continue;
      }
    }
    if (closed && current) {
      current->closedAt = now;
      greetingDue.reset();
      std::lock_guard lock(mutex_);
      finished_.push_back(std::move(*current));
      current.reset();
      sessionEnded_.notify_all();
    }
    if (greetingDue && now >= *greetingDue) {
      writeAll(behaviour_.greeting);
      greetingDue.reset();
    }
    if (closed) {
      // The port was closed at some moment after this, so an open comes later still.
      lastSeenClosed = beforePoll;
      // A closed port keeps reporting the hang-up; look again shortly instead of spinning.
      std::this_thread::sleep_for(1ms);
    } else if (!behaviour_.reads) {
      std::this_thread::sleep_for(5ms);
    }
  }
}

}  // namespace vesmiro::testing
