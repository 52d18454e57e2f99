// SPDX-License-Identifier: MIT
// The terminal side of `trelharvo-cli download`: activity lines on standard
// output, traffic and messages on standard error, and a progress bar on
// standard error when it is a terminal, cleared before any line is printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/shown_text.h"

namespace trel::cli {

// One redraw of the bar, fitted into `width` columns: received of announced,
// percent, rate and time left (rate unknown while `bytesPerSecond` is empty).
std::string ProgressBarText(std::uint32_t received, std::uint32_t announced,
                            std::optional<double> bytesPerSecond, int width);

class DownloadConsole {
 public:
  using Clock = std::chrono::steady_clock;

  using Now = std::function<Clock::time_point()>;

  // On the standard streams, the bar as wide as the terminal.
  explicit DownloadConsole(bool progressBar);
  // On the given streams, the clock and the bar's width given (a test's).
  DownloadConsole(bool progressBar, std::FILE* out, std::FILE* err, Now now, int width);

  void Out(std::string_view line);  // standard output, flushed
  void Err(std::string_view line);  // standard error
  // Sets the announced count (the bar's end).
  void SetRange(std::uint32_t max);
  void SetPosition(std::uint32_t position);
  // Removes the bar from the terminal; the next position redraws it.
  void ClearBar();
  [[nodiscard]] bool BarShown() const { return barShown_; }

 private:
  void Draw(Clock::time_point now);

  bool progressBar_;
  std::FILE* out_;
  std::FILE* err_;
  Now now_;
  int width_;  // 0: the terminal's
  bool barShown_ = false;
  std::uint32_t max_ = 0;
  std::uint32_t position_ = 0;
  std::optional<Clock::time_point> firstAt_;  // first bytes of the transfer
  std::uint32_t firstPosition_ = 0;
  Clock::time_point lastDraw_{};
};

}  // namespace trel::cli
