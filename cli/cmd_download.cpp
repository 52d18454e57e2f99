// SPDX-License-Identifier: MIT
// trelharvo-cli download: one download from a unit, exactly as the window's
// Start runs it, on the same state machine, serial component and timings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/download_console.h"
#include "cli/options.h"
#include "core/datafile/io.h"
#include "core/download/download.h"
#include "platform/comm32.h"
#include "platform/posix_files.h"

namespace trel::cli {
namespace {

// Ctrl-C: the handler only counts and pokes a pipe; the event loop does the
// cancelling. A second one ends the process there and then.
volatile sig_atomic_t gInterrupts = 0;
// Read end, then write end; -1 means there is no pipe, and the readers below test for that.
int gSignalPipe[2] = {-1, -1};
// A plain flag, because a signal handler may not safely ask the console object.
volatile sig_atomic_t gBarOnTerminal = 0;

// Uses only write and _exit, which are allowed in a signal handler. errno is put back, since the
// signal may land between a failing call and the code that inspects its errno.
extern "C" void OnInterrupt(int) {
  const int saved = errno;
  gInterrupts = gInterrupts + 1;
  if (gInterrupts >= 2) {
    if (gBarOnTerminal != 0) {
      (void)!::write(STDERR_FILENO, "\n", 1);
    }
    ::_exit(kExitDamaged);
  }
  const char poke = 1;
  (void)!::write(gSignalPipe[1], &poke, 1);
  errno = saved;
}

// Installs the handlers for its lifetime. If the pipe cannot be made, it leaves the signals as
// they were, so Ctrl-C keeps its previous effect.
class SignalGuard {
 public:
  SignalGuard() {
    // Non-blocking at both ends: a full pipe cannot hang the handler, and the loop that drains the
    // pipe ends when it is empty.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      gSignalPipe[0] = gSignalPipe[1] = -1;
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // One handler at a time, so the count cannot lose a step.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    installed_ = true;
  }
  ~SignalGuard() {
    // The old handlers return before the pipe closes; otherwise a late signal could write to a
    // closed or reused descriptor.
    if (installed_) {
      ::sigaction(SIGINT, &oldInt_, nullptr);
      ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    for (int& fd : gSignalPipe) {
      if (fd >= 0) {
        ::close(fd);
      }
      fd = -1;
    }
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  [[nodiscard]] int ReadEnd() const { return gSignalPipe[0]; }

 private:
  bool installed_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// Reads one answer line from standard input; a Ctrl-C or the end of input
// is No.
bool ReadYes() {
  std::string answer;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    // Without a pipe only standard input is polled, and the second entry's revents stays 0 from
    // its initialisation.
    const int n = ::poll(fds, gSignalPipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      // SA_RESTART does not apply to poll, so a Ctrl-C arrives here as EINTR; the next round then
      // finds the byte in the pipe.
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      return false;  // the pipe keeps its byte: the event loop cancels next
    }
    char c = 0;
    // Reads byte by byte, so input after the line break is left unread.
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0 || c == '\n') {
      break;
    }
    answer += c;
  }
  // Only the first character after blanks decides: " yes" is Yes, while "ok" and an empty line are
  // No.
  const std::size_t first = answer.find_first_not_of(" \t\r");
  return first != std::string::npos && (answer[first] == 'y' || answer[first] == 'Y');
}

}  // namespace

int RunDownload(const Invocation& args) {
  const std::optional<std::string> uploadRoot = args.Value("upload-root");
  if (uploadRoot && uploadRoot->empty()) {
    return args.UsageError("--upload-root needs a folder");
  }
  const bool traffic = args.Has("traffic");
  const bool onTerminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  const ClearAnswer clear = ClearAnswerOf(args.Value("clear"), onTerminal);
  const bool bar = ::isatty(STDERR_FILENO) == 1;
  gBarOnTerminal = bar ? 1 : 0;

  // Found before the unit is asked anything: a download that cannot be
  // stored is no download.
  const std::string root = uploadRoot.value_or(DefaultUploadRoot());
  if (const std::string fault = UploadRootFault(root); !fault.empty()) {
    std::fprintf(stderr, "%s\n", WithFullStop(fault).c_str());
    return kExitFailure;
  }

  static int appArgc = 1;
  static char appName[] = "trelharvo-cli";
  static char* appArgv[] = {appName, nullptr};
  QCoreApplication app(appArgc, appArgv);

  DownloadConsole console(bar);
  ConsoleDownloadView view(console, traffic, clear, ReadYes, [] { QCoreApplication::quit(); });
  PosixFileSystem files;
  SystemClock clock;
  TComm32 comm;
  Download download(comm, view, files, clock, root);

  // The window's Start, step by step.
  comm.SetLineSettings(kDownloadLine);
  comm.CommPort = QString::fromLocal8Bit(args.Value("port").value_or("").c_str());
  comm.OnReceiveData = [&download](const std::uint8_t* buffer, std::uint16_t length) {
    download.ReceiveData(buffer, length);
  };
  console.Out("Opening comms port");
  try {
    if (!comm.OpenPort()) {
      console.Err("Could not open comms port");
      return kExitFailure;
    }
  } catch (const ECommsError& e) {
    console.Err(WithFullStop(e.what()));
    if (const QString detail = comm.LastOpenFailureDetail(); !detail.isEmpty()) {
      console.Err(detail.toLocal8Bit().toStdString());
    }
    return kExitFailure;
  }
  QObject::connect(&comm, &TComm32::PortFailed, [&download](const QString& reason) {
    download.SerialFailed(reason.toLocal8Bit().toStdString());
  });

  SignalGuard signalGuard;
  gInterrupts = 0;
  std::optional<QSocketNotifier> interrupts;
  if (signalGuard.ReadEnd() >= 0) {
    interrupts.emplace(signalGuard.ReadEnd(), QSocketNotifier::Read);
    QObject::connect(&*interrupts, &QSocketNotifier::activated, [&download, &signalGuard] {
      char drain[16];
      while (::read(signalGuard.ReadEnd(), drain, sizeof drain) > 0) {
      }
      download.Cancel();  // as the Cancel button: the closing states run
    });
  }

  bool stepFailed = false;
  QTimer timSM;
  timSM.setTimerType(Qt::PreciseTimer);
  timSM.setInterval(kTickMs);
  QObject::connect(&timSM, &QTimer::timeout, [&] {
    try {
      download.Tick();
    } catch (const std::exception& e) {
      // The window's error box, then the user's Cancel.
      console.Err(WithFullStop(e.what()));
      stepFailed = true;
      download.Cancel();
    }
  });

  download.Start();
  timSM.start();
  if (!view.Finished()) {
    QCoreApplication::exec();
  }
  timSM.stop();
  console.ClearBar();
  comm.ClosePort();
  return stepFailed ? kExitDamaged : ExitStatusOf(download.Outcome());
}

}  // namespace trel::cli
