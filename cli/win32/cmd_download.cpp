// SPDX-License-Identifier: MIT
// trelharvo-cli download on Windows: the same state machine, console and
// texts as on Linux, on the Win32 serial line. Without an event loop the
// tick does the reading: every 100 ms what has arrived is handed to the
// download, then the download steps.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/commands.h"
#include "cli/download_console.h"
#include "cli/options.h"
#include "core/datafile/io.h"
#include "core/download/download.h"
#include "core/text/shown_text.h"
#include "platform/posix_files.h"
#include "platform/win32_serial.h"

namespace trel::cli {
namespace {

// Ctrl-C (and Ctrl-Break, and the console closing): the handler, on a
// thread of the system's, only counts; the tick does the cancelling. A
// second one ends the process there and then.
std::atomic<int> gInterrupts{0};
std::atomic<bool> gBarOnTerminal{false};

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  if (gInterrupts.fetch_add(1) + 1 >= 2) {
    if (gBarOnTerminal) {
      std::fputs("\n", stderr);
      std::fflush(stderr);
    }
    ::ExitProcess(kExitDamaged);
  }
  return TRUE;
}

class ConsoleGuard {
 public:
  ConsoleGuard() { installed_ = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0; }
  ~ConsoleGuard() {
    if (installed_) {
      ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    }
  }
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

 private:
  bool installed_ = false;
};

// Reads one answer line from standard input; a Ctrl-C or the end of input
// is No.
bool ReadYes() {
  const int before = gInterrupts;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string answer;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (::ReadFile(in, &c, 1, &got, nullptr) == 0 || got == 0 || gInterrupts != before) {
      return false;
    }
    if (c == '\n') {
      break;
    }
    answer += c;
  }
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
  const bool onTerminal = ::_isatty(0) != 0 && ::_isatty(2) != 0;
  const ClearAnswer clear = ClearAnswerOf(args.Value("clear"), onTerminal);
  const bool bar = ::_isatty(2) != 0;
  gBarOnTerminal = bar;

  // Found before the unit is asked anything: a download that cannot be
  // stored is no download.
  const std::string root = uploadRoot.value_or(DefaultUploadRoot());
  if (const std::string fault = UploadRootFault(root); !fault.empty()) {
    std::fprintf(stderr, "%s\n", WithFullStop(fault).c_str());
    return kExitFailure;
  }

  DownloadConsole console(bar);
  ConsoleDownloadView view(console, traffic, clear, ReadYes);
  PosixFileSystem files;
  SystemClock clock;
  Win32SerialLine comm;
  Download download(comm, view, files, clock, root);

  // The window's Start, step by step.
  console.Out("Opening comms port");
  try {
    comm.Open(args.Value("port").value_or(""), kDownloadLine);
  } catch (const SerialOpenError& e) {
    console.Err(WithFullStop(e.what()));
    if (!e.Detail().empty()) {
      console.Err(e.Detail());
    }
    return kExitFailure;
  }
  const auto receive = [&download](const std::uint8_t* buffer, std::uint16_t length) {
    download.ReceiveData(buffer, length);
  };

  ConsoleGuard consoleGuard;
  gInterrupts = 0;
  int interruptsHandled = 0;
  bool stepFailed = false;
  download.Start();
  using SteadyClock = std::chrono::steady_clock;
  const auto tick = std::chrono::milliseconds(kTickMs);
  SteadyClock::time_point next = SteadyClock::now() + tick;
  while (!view.Finished()) {
    std::this_thread::sleep_until(next);
    // Ticks a busy machine made late are not caught up on.
    next += tick;
    if (const SteadyClock::time_point now = SteadyClock::now(); next < now) {
      next = now + tick;
    }
    if (gInterrupts > interruptsHandled) {
      interruptsHandled = gInterrupts;
      download.Cancel();  // as the Cancel button: the closing states run
    }
    if (!comm.Poll(receive)) {
      download.SerialFailed(comm.FailureReason());
    }
    if (view.Finished()) {
      break;
    }
    try {
      download.Tick();
    } catch (const std::exception& e) {
      // The window's error box, then the user's Cancel.
      console.Err(WithFullStop(e.what()));
      stepFailed = true;
      download.Cancel();
    }
  }
  console.ClearBar();
  comm.ClosePort();
  return stepFailed ? kExitDamaged : ExitStatusOf(download.Outcome());
}

}  // namespace trel::cli
