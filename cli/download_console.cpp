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

int TerminalWidth(std::FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  auto* console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (::GetConsoleScreenBufferInfo(console, &info) != 0) {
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

std::string MinutesSeconds(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string ProgressBarText(std::uint32_t received, std::uint32_t announced,
                            std::optional<double> bytesPerSecond, int width) {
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
    const double left = received >= announced ? 0.0 : (announced - received) / *bytesPerSecond;
    tail += ' ';
    tail += MinutesSeconds(left);
    tail += " left";
  } else {
    tail += " -- B/s --:-- left";
  }
  // "[" + bar + "]" + tail, one column spare so the cursor never wraps.
  const int barWidth = std::min(40, width - 3 - static_cast<int>(tail.size()));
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

DownloadConsole::DownloadConsole(bool progressBar)
    : DownloadConsole(progressBar, stdout, stderr, &Clock::now, 0) {}

DownloadConsole::DownloadConsole(bool progressBar, std::FILE* out, std::FILE* err, Now now,
                                 int width)
    : progressBar_(progressBar), out_(out), err_(err), now_(std::move(now)), width_(width) {}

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
  firstAt_.reset();
}

void DownloadConsole::SetPosition(std::uint32_t position) {
  position_ = position;
  if (!progressBar_ || position == 0) {
    return;
  }
  const Clock::time_point now = now_();
  if (!firstAt_) {
    firstAt_ = now;
    firstPosition_ = position;
  }
  if (barShown_ && now - lastDraw_ < kRedrawEvery && position != max_) {
    return;
  }
  Draw(now);
}

void DownloadConsole::Draw(Clock::time_point now) {
  std::optional<double> rate;
  const double seconds = std::chrono::duration<double>(now - *firstAt_).count();
  if (seconds >= kRateWarmUpSeconds) {
    rate = (position_ - firstPosition_) / seconds;
  }
  const std::string text =
      ProgressBarText(position_, max_, rate, width_ > 0 ? width_ : TerminalWidth(err_));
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

}  // namespace trel::cli
