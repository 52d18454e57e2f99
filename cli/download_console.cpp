// SPDX-License-Identifier: MIT
#include "cli/download_console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <utility>

namespace trel::cli {
namespace {

// A few redraws a second are enough for the eye and cost nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// The rate needs a little history before it means anything.
constexpr double kRateWarmUpSeconds = 0.5;

// Asks the terminal behind `stream` for its width in columns. The query fails for a file or a
// pipe, and then 80 is assumed.
int TerminalWidth(std::FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  auto* console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (::GetConsoleScreenBufferInfo(console, &info) != 0) {
    // Both edges are inclusive, hence the + 1: columns 0 to 119 are 120 wide.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  winsize ws{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
#endif
  return 80;
}

// Rounds before splitting, so the seconds never read 60: 119.6 gives 2:00. Minutes are not carried
// into hours: 3700 gives 61:40.
std::string MinutesSeconds(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string ProgressBarText(std::uint32_t received, std::uint32_t announced,
                            std::optional<double> bytesPerSecond, int width) {
  // Nothing announced counts as complete, which also avoids a division by zero; a surplus of bytes
  // is held at 100 %.
  const double fraction =
      announced == 0 ? 1.0 : std::min(1.0, static_cast<double>(received) / announced);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "lit" + string.
  std::string tail = " ";
  tail += std::to_string(received);
  tail += '/';
  tail += std::to_string(announced);
  tail += " bytes ";
  tail += std::to_string(static_cast<int>(fraction * 100.0));
  tail += '%';
  if (bytesPerSecond && *bytesPerSecond > 0.0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, " %.0f B/s", *bytesPerSecond);
    tail += rate;
    // The comparison keeps the unsigned subtraction from wrapping round when more has arrived than
    // was announced.
    const double left = received >= announced ? 0.0 : (announced - received) / *bytesPerSecond;
    tail += ' ';
    tail += MinutesSeconds(left);
    tail += " left";
  } else {
    tail += " -- B/s --:-- left";
  }
  // "[" + bar + "]" + tail, one column spare so the cursor never wraps.
  const int barWidth = std::min(40, width - 3 - static_cast<int>(tail.size()));
  // With a tail of 35 characters, 80 columns give min(40, 42) = 40 cells, while 42 columns give 4,
  // and then the tail stands alone, without its leading space and cut to fit.
  if (barWidth < 5) {
    return tail.substr(1, static_cast<std::size_t>(std::max(0, width - 1)));
  }
  const int filled = static_cast<int>(fraction * barWidth);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(barWidth - filled), '.');
  bar += ']';
  bar += tail;
  return bar;
}

// A width of 0 makes Draw ask the terminal at each redraw, so the bar follows a resized window.
DownloadConsole::DownloadConsole(bool progressBar)
    : DownloadConsole(progressBar, stdout, stderr, &Clock::now, 0) {}

DownloadConsole::DownloadConsole(bool progressBar, std::FILE* out, std::FILE* err, Now now,
                                 int width)
    : progressBar_(progressBar), out_(out), err_(err), now_(std::move(now)), width_(width) {}

// The bar stands on the current line without a newline, so it has to go before text is written,
// even text for the other stream.
void DownloadConsole::Out(std::string_view line) {
  ClearBar();
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void DownloadConsole::Err(std::string_view line) {
  ClearBar();
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fputc('\n', err_);
  std::fflush(err_);
}

void DownloadConsole::SetRange(std::uint32_t max) {
  max_ = max;
  position_ = 0;
  // The next position above 0 starts a new rate measurement.
  firstAt_.reset();
}

void DownloadConsole::SetPosition(std::uint32_t position) {
  position_ = position;
  // Position 0 does not start the clock, so the wait for the first bytes does not lower the rate.
  if (!progressBar_ || position == 0) {
    return;
  }
  const Clock::time_point now = now_();
  if (!firstAt_) {
    firstAt_ = now;
    firstPosition_ = position;
  }
  // A cleared bar comes back at once, and the final position is drawn whatever the time, so the
  // bar does not stop short of its end.
  if (barShown_ && now - lastDraw_ < kRedrawEvery && position != max_) {
    return;
  }
  Draw(now);
}

// Needs firstAt_ to be set, which SetPosition does before calling.
void DownloadConsole::Draw(Clock::time_point now) {
  std::optional<double> rate;
  const double seconds = std::chrono::duration<double>(now - *firstAt_).count();
  if (seconds >= kRateWarmUpSeconds) {
    // The first position is the baseline: 200 bytes at 0 s and 1200 at 2 s give 500 B/s.
    rate = (position_ - firstPosition_) / seconds;
  }
  const std::string text =
      ProgressBarText(position_, max_, rate, width_ > 0 ? width_ : TerminalWidth(err_));
  // Returns to the first column and erases the line, so a shorter text leaves no remains of a
  // longer one.
  std::fputs("\r\033[K", err_);
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
  barShown_ = true;
  lastDraw_ = now;
}

void DownloadConsole::ClearBar() {
  if (!barShown_) {
    return;
  }
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  barShown_ = false;
}

// Any text other than "yes" and "no" gives Ask, not just "ask".
ClearAnswer ClearAnswerOf(const std::optional<std::string>& given, bool onTerminal) {
  const std::string answer = given.value_or(onTerminal ? "ask" : "no");
  return answer == "yes" ? ClearAnswer::Yes : answer == "no" ? ClearAnswer::No : ClearAnswer::Ask;
}

ConsoleDownloadView::ConsoleDownloadView(DownloadConsole& console, bool traffic, ClearAnswer clear,
                                         std::function<bool()> readYes,
                                         std::function<void()> finished)
    : console_(console),
      traffic_(traffic),
      clear_(clear),
      readYes_(std::move(readYes)),
      onFinished_(std::move(finished)) {}

void ConsoleDownloadView::AddLine(std::string_view line) { console_.Out(line); }

void ConsoleDownloadView::ShowMessage(std::string_view text) {
  console_.Err(PlainLineBreaks(text));
}

void ConsoleDownloadView::AddCommsLine(std::string_view line) {
  if (traffic_) {
    console_.Err(line);
  }
}

void ConsoleDownloadView::SetProgressRange(std::uint32_t /*min*/, std::uint32_t max) {
  console_.SetRange(max);
}

void ConsoleDownloadView::SetProgressPosition(std::uint32_t position) {
  console_.SetPosition(position);
}

bool ConsoleDownloadView::AskClearUnit() {
  switch (clear_) {
    case ClearAnswer::Yes:
      return true;
    case ClearAnswer::No:
      return false;
    case ClearAnswer::Ask:
      break;
  }
  // The prompt bypasses Err, which would add a newline, so the bar is cleared here. Without a
  // reader the answer is no.
  console_.ClearBar();
  std::fputs("Data successfully acquired\nClear data in Trel unit? [y/N] ", stderr);
  std::fflush(stderr);
  return readYes_ && readYes_();
}

void ConsoleDownloadView::DownloadFinished() {
  // Set before the callback, which may then already see Finished() as true.
  finished_ = true;
  if (onFinished_) {
    onFinished_();
  }
}

}  // namespace trel::cli
