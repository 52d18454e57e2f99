// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"

namespace trel {
namespace {

struct StampCase {
  const char* label;
  std::uint32_t seconds;
  const char* date;
  const char* time;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.label; }

class Stamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(Stamp, DateAndTimeTexts) {
  const StampCase& c = GetParam();
  EXPECT_EQ(DateText(c.seconds), c.date);
  EXPECT_EQ(TimeText(c.seconds), c.time);
  std::string appended = "x";
  AppendDateText(appended, c.seconds);
  appended += ' ';
  AppendTimeText(appended, c.seconds);
  EXPECT_EQ(appended, std::string("x") + c.date + " " + c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Stamp,
    ::testing::Values(StampCase{"Epoch", 0, "01/01/1970", "00:00:00"},
                      StampCase{"EndOfFirstDay", 86399, "01/01/1970", "23:59:59"},
                      StampCase{"SecondDay", 86400, "02/01/1970", "00:00:00"},
                      StampCase{"EndOf1972Feb", 68255999, "29/02/1972", "23:59:59"},
                      StampCase{"NewYear2000Eve", 946684799, "31/12/1999", "23:59:59"},
                      StampCase{"LeapDay2000", 951782400, "29/02/2000", "00:00:00"},
                      StampCase{"March2000", 951868800, "01/03/2000", "00:00:00"},
                      StampCase{"Before2038", 2147483647, "19/01/2038", "03:14:07"},
                      StampCase{"TopBit2038", 2147483648u, "19/01/2038", "03:14:08"},
                      StampCase{"LastOfFeb2100", 4107542399u, "28/02/2100", "23:59:59"},
                      // Gregorian 1 March 2100: the day count calls it 29 February.
                      StampCase{"March2100", 4107542400u, "29/02/2100", "00:00:00"},
                      StampCase{"Largest", 4294967295u, "06/02/2106", "06:28:15"}),
    [](const auto& info) { return std::string(info.param.label); });

// The day count is a calendar in which every fourth year is a leap year:
// stepping through every day of the 32-bit range in such a calendar gives
// its texts, and up to the last day of February 2100 they are also the
// Gregorian dates.
TEST(DateTextTest, IsTheFourYearLeapCalendarAndGregorianUntil2100) {
  using namespace std::chrono;
  const sys_days march2100 = year{2100} / March / 1;
  unsigned d = 1, m = 1, y = 1970;
  for (std::uint64_t n = 0; n * 86400 <= 4294967295u; ++n) {
    const auto seconds = static_cast<std::uint32_t>(n * 86400 + (n * 7919) % 86400);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02u/%02u/%04u", d, m, y);
    ASSERT_EQ(DateText(seconds), expected) << "day " << n;
    const sys_days day{std::chrono::days{static_cast<int>(n)}};
    if (day < march2100) {
      const year_month_day g{day};
      ASSERT_EQ(static_cast<unsigned>(g.day()), d) << "day " << n;
      ASSERT_EQ(static_cast<unsigned>(g.month()), m) << "day " << n;
    }
    static constexpr unsigned kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned monthLength = kLength[m - 1] + ((m == 2 && y % 4 == 0) ? 1 : 0);
    if (++d > monthLength) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
}

// A report line's time and date, written in one go, are the two texts
// written apart, over the whole 32-bit range.
TEST(TimeDateText, IsTheTimeThenTheDate) {
  for (std::uint64_t n = 0; n * 104729 <= 0xFFFFFFFFu + 104728ull; ++n) {
    const auto seconds =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(n * 104729, 0xFFFFFFFFu));
    char text[19];
    const std::string written(text, PutTimeDateText(text, seconds));
    ASSERT_EQ(written, TimeText(seconds) + " " + DateText(seconds)) << seconds;
  }
}

struct PadCase {
  const char* label;
  std::int32_t value;
  int width;
  const char* text;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.label; }

class Pad : public ::testing::TestWithParam<PadCase> {};

TEST_P(Pad, ToWidthNeverCut) {
  EXPECT_EQ(ZeroPad(GetParam().value, GetParam().width), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Pad,
    ::testing::Values(PadCase{"SevenToTwo", 7, 2, "07"}, PadCase{"FiveToFour", 5, 4, "0005"},
                      PadCase{"LongerKept", 123, 2, "123"}, PadCase{"Zero", 0, 2, "00"},
                      PadCase{"WidthZero", 42, 0, "42"}, PadCase{"ExactWidth", 2106, 4, "2106"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each count of digits, at both of its ends, in the 32-bit steps and past
// them: the decimal text is the standard one.
TEST(DecimalText, EveryLengthAtItsBounds) {
  std::vector<std::uint64_t> values{0, 0xFFFFFFFFu, 0x100000000u, 0xFFFFFFFFFFFFFFFFu};
  for (std::uint64_t p = 10; p <= 10000000000000000000u; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
    if (p > 0xFFFFFFFFFFFFFFFFu / 10) {
      break;
    }
  }
  for (const std::uint64_t v : values) {
    std::string text;
    AppendDecimal(text, v);
    EXPECT_EQ(text, std::to_string(v));
  }
}

}  // namespace
}  // namespace trel
