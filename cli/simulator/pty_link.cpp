// SPDX-License-Identifier: MIT
#include "cli/simulator/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>

namespace trel::sim {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gStopRequested = 0;
void OnStopSignal(int) { gStopRequested = 1; }

bool StopPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

// How far paced output may run behind its schedule before the schedule is
// started afresh (after the far end stopped reading for a while), so that
// it never bursts more than this: 64 characters, or 5 ms of a fast line
// (less would hold a fast pace to a character a turn of the loop).
constexpr std::uint64_t kMaxPaceBacklog = 64;
constexpr double kMaxPaceBacklogSeconds = 0.005;
// Paced output is written in pieces of up to this many characters.
constexpr std::uint64_t kPacePiece = 8;
// After the master reports a hang-up or an I/O error, wait this long before
// polling it again instead of spinning on the condition.
constexpr int kStallBackoffMs = 100;

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  ~Pty() {
    if (slave >= 0) {
      close(slave);
    }
    if (master >= 0) {
      close(master);
    }
  }
};

bool OpenPty(Pty* pty, std::string* error) {
  pty->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty->master < 0 || grantpt(pty->master) != 0 || unlockpt(pty->master) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[256];
  if (ptsname_r(pty->master, name, sizeof name) != 0) {
    *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  pty->path = name;
  // Our own handle on the far end keeps the terminal's settings and its
  // queue alive while no program has it open, and keeps the master from
  // reporting a hang-up. It is never read.
  pty->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (pty->slave < 0 || tcgetattr(pty->slave, &tio) != 0) {
    *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return false;
  }
  cfmakeraw(&tio);  // no echo, no CR/LF translation
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  if (tcsetattr(pty->slave, TCSANOW, &tio) != 0) {
    *error = std::string("cannot set up ") + name + ": " + std::strerror(errno);
    return false;
  }
  fcntl(pty->master, F_SETFD, FD_CLOEXEC);
  fcntl(pty->master, F_SETFL, fcntl(pty->master, F_GETFL) | O_NONBLOCK);
  return true;
}

class Server {
 public:
  Server(Unit& unit, const LinkOptions& options, int master)
      : unit_(unit), options_(options), master_(master) {}

  int Run(const sigset_t& waitMask) {
    while (!gStopRequested) {
      Refill();
      const Clock::time_point now = Clock::now();
      if (options_.once && closing_ && now - lastCommand_ >= kGrace) {
        return 0;
      }

      int timeoutMs = -1;
      pollfd fd{master_, POLLIN, 0};
      if (Pending() > 0) {
        const std::uint64_t allowed = Allowed(now);
        if (allowed > 0) {
          fd.events |= POLLOUT;
        } else {
          timeoutMs = MsUntilNextPiece(now);
        }
      } else {
        paceActive_ = false;
      }
      if (options_.once && closing_) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(kGrace - (now - lastCommand_));
        timeoutMs = Earlier(timeoutMs, static_cast<int>(left.count()));
      }
      if (stalled_) {
        fd.fd = -1;  // ignored by poll: just wait
        timeoutMs = Earlier(timeoutMs, kStallBackoffMs);
        stalled_ = false;
      }
      timespec ts{};
      timespec* tsp = nullptr;
      if (timeoutMs >= 0) {
        ts.tv_sec = timeoutMs / 1000;
        ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        tsp = &ts;
      }
      const int ready = ppoll(&fd, 1, tsp, &waitMask);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        return 1;
      }
      // When ppoll returns with a ready descriptor, a stop signal that came
      // meanwhile stays pending under the restored mask: look for it, so a
      // line that is always ready (a long dump) cannot hold it off.
      if (StopPending()) {
        return 0;
      }
      if (fd.revents & POLLIN) {
        ReadCommands();
      }
      if (fd.revents & POLLOUT) {
        WriteSome();
      }
      if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLIN)) {
        stalled_ = true;
      }
    }
    return 0;
  }

 private:
  static constexpr auto kGrace = std::chrono::milliseconds(kOnceGraceMs);

  static int Earlier(int a, int b) { return a < 0 ? b : std::min(a, b); }

  std::size_t Pending() const { return out_.size() - outPos_; }

  // Dump and chatter lines are formatted only as the line takes them, so
  // that a command that stops the dump stops it within a line or a few.
  void Refill() {
    if (outPos_ == out_.size()) {
      out_.clear();
      outPos_ = 0;
    }
    const std::size_t ahead = options_.charsPerSecond > 0 ? 1 : 4096;
    std::string line;
    while (Pending() < ahead && unit_.NextOutputLine(&line)) {
      out_ += line;
    }
  }

  // Characters that may go out now. Paced by absolute time from the start
  // of a burst of output, so that the rate does not drift.
  std::uint64_t Allowed(Clock::time_point now) {
    if (options_.charsPerSecond <= 0) {
      return Pending();
    }
    if (!paceActive_) {
      paceActive_ = true;
      paceStart_ = now;
      paceSent_ = 0;
    }
    const double elapsed = std::chrono::duration<double>(now - paceStart_).count();
    auto due = static_cast<std::uint64_t>(std::floor(elapsed * options_.charsPerSecond)) + 1;
    const auto backlog =
        std::max(kMaxPaceBacklog,
                 static_cast<std::uint64_t>(options_.charsPerSecond * kMaxPaceBacklogSeconds));
    if (due > paceSent_ + backlog) {
      paceStart_ = now;
      paceSent_ = 0;
      due = 1;
    }
    return std::min<std::uint64_t>(due - paceSent_, Pending());
  }

  int MsUntilNextPiece(Clock::time_point now) const {
    const std::uint64_t piece = std::min<std::uint64_t>(kPacePiece, Pending());
    const double at = static_cast<double>(paceSent_ + piece - 1) / options_.charsPerSecond;
    const auto when =
        paceStart_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::max<long long>(ms, 1));
  }

  void WriteSome() {
    const std::uint64_t allowed = Allowed(Clock::now());
    if (allowed == 0) {
      return;
    }
    const ssize_t n = write(master_, out_.data() + outPos_, allowed);
    if (n > 0) {
      outPos_ += static_cast<std::size_t>(n);
      paceSent_ += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      stalled_ = true;
    }
  }

  void ReadCommands() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        std::vector<std::string> commands;
        assembler_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), &commands);
        for (const std::string& command : commands) {
          OnCommand(command);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n == 0 || errno != EAGAIN) {
        stalled_ = true;  // EIO: no far end
      }
      return;
    }
  }

  void OnCommand(const std::string& command) {
    if (options_.record) {
      std::fwrite(command.data(), 1, command.size(), options_.record);
      std::fputc('\n', options_.record);
      std::fflush(options_.record);
    }
    if (options_.verbose) {
      std::fprintf(stderr, "simulate: received \"%s\"\n", command.c_str());
    }
    if (command.empty()) {
      if (sawCommand_) {
        closing_ = true;
      }
    } else {
      sawCommand_ = true;
    }
    lastCommand_ = Clock::now();
    out_ += unit_.Answer(command);
  }

  Unit& unit_;
  const LinkOptions& options_;
  const int master_;
  CommandAssembler assembler_;
  std::string out_;
  std::size_t outPos_ = 0;
  bool paceActive_ = false;
  Clock::time_point paceStart_;
  std::uint64_t paceSent_ = 0;
  bool sawCommand_ = false;
  bool closing_ = false;
  Clock::time_point lastCommand_;
  bool stalled_ = false;
};

}  // namespace

int ServeOnPty(Unit& unit, const LinkOptions& options) {
  Pty pty;
  std::string error;
  if (!OpenPty(&pty, &error)) {
    std::fprintf(stderr, "trelharvo-cli simulate: %s\n", error.c_str());
    return 1;
  }

  // SIGINT and SIGTERM are held back except while waiting in ppoll, so a
  // stop request is never missed between the check and the wait.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t held;
  sigset_t waitMask;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);

  Server server(unit, options, pty.master);
  return server.Run(waitMask);
}

}  // namespace trel::sim
