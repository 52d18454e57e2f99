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

#include "core/download/ports.h"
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

// The answer to the clear question: asked on the terminal, or given.
enum class ClearAnswer { Ask, Yes, No };

// --clear's value ("yes", "no", "ask"); without one, ask where standard input
// and standard error are a terminal, else no.
ClearAnswer ClearAnswerOf(const std::optional<std::string>& given, bool onTerminal);

// The download's view on the console: activity lines on standard output,
// message boxes and (with traffic) the traffic lines on standard error, the
// progress bar, and the clear question answered as given or asked with
// `readYes`. `finished` runs when the last state has run.
class ConsoleDownloadView final : public DownloadView {
 public:
  ConsoleDownloadView(DownloadConsole& console, bool traffic, ClearAnswer clear,
                      std::function<bool()> readYes, std::function<void()> finished = {});

  void AddLine(std::string_view line) override;
  void ShowMessage(std::string_view text) override;
  void AddCommsLine(std::string_view line) override;
  void SetProgressRange(std::uint32_t min, std::uint32_t max) override;
  void SetProgressPosition(std::uint32_t position) override;
  bool AskClearUnit() override;
  void DownloadFinished() override;
  [[nodiscard]] bool Finished() const { return finished_; }

 private:
  DownloadConsole& console_;
  bool traffic_;
  ClearAnswer clear_;
  std::function<bool()> readYes_;
  std::function<void()> onFinished_;
  bool finished_ = false;
};

}  // namespace trel::cli
