#include "cli/download_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace trel::cli {
namespace {

// A few redraws a second are enough for the eye and cost nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// The rate needs a little history before it means anything.
constexpr double kRateWarmUpSeconds = 0.5;

int TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  return 80;
}

std::string MinutesSeconds(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string WithFullStop(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
    text += '.';
  }
  return text;
}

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

DownloadConsole::DownloadConsole(bool progressBar) : progressBar_(progressBar) {}

void DownloadConsole::Out(std::string_view line) {
  ClearBar();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void DownloadConsole::Err(std::string_view line) {
  ClearBar();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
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
  const Clock::time_point now = Clock::now();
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
  const std::string text = ProgressBarText(position_, max_, rate, TerminalWidth());
  std::fputs("\r\033[K", stderr);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  barShown_ = true;
  lastDraw_ = now;
}

void DownloadConsole::ClearBar() {
  if (!barShown_) {
    return;
  }
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  barShown_ = false;
}

}  // namespace trel::cli
