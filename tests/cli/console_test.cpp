// SPDX-License-Identifier: MIT
// The download's terminal side, called directly: the progress bar's text,
// and the console keeping the bar off every line it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cli/download_console.h"

namespace trel::cli {
namespace {

// Checks the progress bar's text and the full stop rule through tables of cases, then drives a
// console object and compares the exact bytes it wrote. The Console fixture gives the object two
// temporary files as its streams and a clock that reads now_, so a test moves time with Advance
// between SetPosition calls. Text then reads a stream back from its start, and the expected bytes
// are built from kErase and ProgressBarText, which the first table has checked by itself.
struct BarCase {
  const char* name;
  std::uint32_t received;
  std::uint32_t announced;
  // With no rate, both the speed and the time left are shown as dashes.
  std::optional<double> rate;
  int width;
  std::string text;
};

class ProgressBar : public testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, Text) {
  const BarCase& c = GetParam();
  const std::string text = ProgressBarText(c.received, c.announced, c.rate, c.width);
  EXPECT_EQ(text, c.text);
  // Strictly less, so the last column stays free. The text is plain ASCII, so its bytes count as
  // columns.
  EXPECT_LT(static_cast<int>(text.size()), c.width) << "the cursor must not wrap";
}

// The bar takes the columns the figures leave, up to 40 cells: in HalfWithRate they need 37, so 40
// cells and two brackets make 79 of 80. Cells and percent round down: 1000 of 73000 is 1% and
// fills none of 39 cells. Time left is the remaining bytes over the rate, 72000 / 960 = 75 s,
// shown as 1:15. An announced size of 0 counts as complete.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressBar,
    testing::Values(
        BarCase{"RateNotKnownYet", 0, 1000, std::nullopt, 80,
                "[........................................] 0/1000 bytes 0% -- B/s --:-- left"},
        BarCase{"HalfWithRate", 500, 1000, 100.0, 80,
                "[####################....................] 500/1000 bytes 50% 100 B/s 0:05 left"},
        BarCase{"MinutesLeft", 1000, 73000, 960.0, 80,
                "[.......................................] 1000/73000 bytes 1% 960 B/s 1:15 left"},
        BarCase{"MoreThanAnnouncedStopsAtTheEnd", 1200, 1000, 100.0, 80,
                "[######################################] 1200/1000 bytes 100% 100 B/s 0:00 left"},
        BarCase{"NothingAnnounced", 0, 0, std::nullopt, 80,
                "[########################################] 0/0 bytes 100% -- B/s --:-- left"},
        BarCase{"NarrowTerminalShrinksTheBar", 500, 1000, std::nullopt, 45,
                "[##...] 500/1000 bytes 50% -- B/s --:-- left"},
        BarCase{"TooNarrowForABarKeepsTheCounts", 500, 1000, std::nullopt, 20,
                "500/1000 bytes 50% "}),
    [](const auto& info) { return std::string(info.param.name); });

struct FullStopCase {
  const char* name;
  std::string text;
  std::string shown;
};

class FullStop : public testing::TestWithParam<FullStopCase> {};

TEST_P(FullStop, AddedAfterACharacterAboveTheFullStop) {
  EXPECT_EQ(WithFullStop(GetParam().text), GetParam().shown);
}

// The rule compares the last character's code with that of the full stop (0x2E): '7' (0x37) gets
// one, a blank (0x20) does not. Empty text has no last character and stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, FullStop,
    testing::Values(FullStopCase{"Letter", "Error opening com port", "Error opening com port."},
                    FullStopCase{"FullStop", "Done.", "Done."},
                    FullStopCase{"Blank", "handle. ", "handle. "},
                    FullStopCase{"Digit", "code 7", "code 7."}, FullStopCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A console on temporary files and a clock the test moves.
class Console : public testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(err_, nullptr);
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
  }

  DownloadConsole Make(bool bar) {
    // The lambda captures the fixture, not a time, so a later Advance is seen by a console already
    // made.
    return {bar, out_, err_, [this] { return now_; }, 80};
  }
  static std::string Text(std::FILE* f) {
    std::fflush(f);
    std::string text;
    // The stream was last written to, so it must be flushed and repositioned before it can be
    // read.
    std::rewind(f);
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
      text += static_cast<char>(c);
    }
    return text;
  }
  void Advance(int ms) { now_ += std::chrono::milliseconds(ms); }

  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  DownloadConsole::Clock::time_point now_{};
};

// The carriage return must come first, because the escape sequence clears only from the cursor to
// the end of the line.
constexpr const char* kErase = "\r\033[K";

TEST_F(Console, WithoutABarOnlyTheLinesAreWritten) {
  DownloadConsole console = Make(false);
  console.SetRange(100);
  console.SetPosition(50);
  console.Out("Opening comms port");
  console.Err("> @ls");
  EXPECT_FALSE(console.BarShown());
  EXPECT_EQ(Text(out_), "Opening comms port\n");
  EXPECT_EQ(Text(err_), "> @ls\n");
}

TEST_F(Console, TheBarIsErasedBeforeALineAndRedrawnAtTheNextPosition) {
  DownloadConsole console = Make(true);
  console.SetRange(1000);
  console.SetPosition(0);  // nothing received: no bar yet
  EXPECT_FALSE(console.BarShown());
  console.SetPosition(100);
  EXPECT_TRUE(console.BarShown());
  console.Err("< Bytes: 1000");
  EXPECT_FALSE(console.BarShown());
  // The bar is already off here, so this line adds no second erase to err_.
  console.Out("Downloading");
  const std::string bar0 = ProgressBarText(100, 1000, std::nullopt, 80);
  EXPECT_EQ(Text(err_), kErase + bar0 + kErase + "< Bytes: 1000\n");
  EXPECT_EQ(Text(out_), "Downloading\n");
}

TEST_F(Console, RedrawsAFewTimesASecondAndAlwaysAtTheEnd) {
  DownloadConsole console = Make(true);
  console.SetRange(1000);
  console.SetPosition(100);  // drawn
  Advance(100);
  console.SetPosition(200);  // too soon: not drawn
  Advance(500);
  // The rate counts from the first position: 400 - 100 = 300 bytes in 0.6 s is 500 B/s. The
  // skipped 200 leaves no trace.
  console.SetPosition(400);  // drawn, with a rate: 300 bytes in 0.6 s
  Advance(10);
  // Only 10 ms after the last draw, yet drawn because it reaches the range. The rate is 900 bytes
  // over 0.61 s.
  console.SetPosition(1000);  // the end: drawn at once
  const std::string expected = std::string(kErase) + ProgressBarText(100, 1000, std::nullopt, 80) +
                               kErase + ProgressBarText(400, 1000, 500.0, 80) + kErase +
                               ProgressBarText(1000, 1000, 900 / 0.61, 80);
  EXPECT_EQ(Text(err_), expected);
}

TEST_F(Console, ANewRangeStartsTheRateAfresh) {
  DownloadConsole console = Make(true);
  console.SetRange(1000);
  console.SetPosition(100);
  Advance(1000);
  console.SetRange(2000);
  console.ClearBar();
  console.SetPosition(50);  // first bytes of the new range: no rate yet
  // Two erases in a row: one clears the old bar, the other opens the next draw.
  EXPECT_EQ(Text(err_), std::string(kErase) + ProgressBarText(100, 1000, std::nullopt, 80) +
                            kErase + kErase + ProgressBarText(50, 2000, std::nullopt, 80));
}

}  // namespace
}  // namespace trel::cli
