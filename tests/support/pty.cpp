// SPDX-License-Identifier: MIT
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <cerrno>
#include <stdexcept>

namespace trel::test {

// Holds both ends of a pseudo-terminal and does the waiting a test needs around them. The slave
// end opened here stays open until destruction, so the master keeps a peer while the component
// opens and closes the path itself. Bytes go in through the master; the test then pumps the Qt
// event loop for a reply or watches the slave's input queue.
Pty::Pty() {
  termios raw{};
  ::cfmakeraw(&raw);
  ::cfsetspeed(&raw, B9600);
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  slavePath_ = QString::fromLocal8Bit(name);
}

Pty::~Pty() {
  CloseMaster();
  if (slave_ >= 0) {
    ::close(slave_);
  }
}

void Pty::CloseMaster() {
  if (master_ >= 0) {
    ::close(master_);
    // The destructor calls this too; -1 keeps it from closing the same descriptor twice.
    master_ = -1;
  }
}

void Pty::Send(const QByteArray& bytes) const {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw std::runtime_error("write to pty master failed");
    }
    // A write may take only part: after 3 of 10 bytes the next round starts at byte 3.
    done += n;
  }
}

QByteArray Pty::Receive(qsizetype count, std::chrono::milliseconds deadline) const {
  QByteArray got;
  const QDeadlineTimer timer(deadline);
  // One read takes up to 4096 bytes, so the result can be longer than `count`; after the deadline
  // it can be shorter.
  while (got.size() < count && !timer.hasExpired()) {
    QCoreApplication::processEvents();
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, 5) > 0 && (pfd.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, n);
      }
    }
  }
  return got;
}

std::string Pty::ReadAvailable() const {
  std::string got;
  for (;;) {
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) {
      return got;
    }
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      return got;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
}

bool Pty::WaitSlaveQueued(int count, std::chrono::milliseconds deadline) const {
  const QDeadlineTimer timer(deadline);
  while (!timer.hasExpired()) {
    int queued = 0;
    // FIONREAD counts the queued bytes without taking them, so the component can still read them.
    if (::ioctl(slave_, FIONREAD, &queued) == 0 && queued >= count) {
      return true;
    }
    pollfd pfd{slave_, POLLIN, 0};
    ::poll(&pfd, 1, 5);
  }
  return false;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const QDeadlineTimer timer(deadline);
  while (!done()) {
    if (timer.hasExpired()) {
      return false;
    }
    QTest::qWait(2);
  }
  return true;
}

int OpenRawTerminal(const std::string& path) {
  // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK makes a read with
  // nothing queued return at once.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

}  // namespace trel::test
