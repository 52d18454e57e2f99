// SPDX-License-Identifier: MIT
// The working-week log: sound for the verifier and the export, and shaped
// like a vehicle's week (shifts, doors, speeding, duress receipts, minute
// steps over five days).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/verifier.h"
#include "tools/generator/generator.h"

namespace trel::gen {
namespace {

struct Lines : ReaderSink {
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> messages;
};

struct NoClock : Clock {
  [[nodiscard]] double Now() const override { return 0; }
};

std::uint32_t TimestampOf(const Log& log, const Record& r) {
  const std::size_t at = r.start + (r.code >= 0x100 ? 2 : 1);
  return static_cast<std::uint32_t>(log.bytes[at]) | log.bytes[at + 1] << 8 |
         log.bytes[at + 2] << 16 | static_cast<std::uint32_t>(log.bytes[at + 3]) << 24;
}

// Sound for the verifier, and the export finds exactly the listed records.
void ExpectSound(const Log& log) {
  const Bytes file = FrameLog(log.bytes);
  Lines verified;
  MemoryInputFile input(file);
  const NoClock clock;
  EXPECT_EQ(VerifyOpenFile(input, "week", 0, clock, verified), kVerifySound);
  EXPECT_TRUE(verified.messages.empty());
  Lines exported;
  MemoryInputFile forExport(file);
  EXPECT_EQ(ExportDataFile(forExport, ExportFormat::Csv, exported), kExportComplete);
  ASSERT_EQ(exported.lines.size(), log.records.size() + 1);
  std::uint32_t duressBefore = 0;
  for (std::size_t i = 0; i < log.records.size(); ++i) {
    const Record& r = log.records[i];
    char code[16];
    std::snprintf(code, sizeof code, ",0x%04X,", r.code);
    // After the file (none here) and the unit.
    ASSERT_EQ(
        exported.lines[i + 1].rfind(",4711," + std::to_string(r.start - duressBefore) + code, 0),
        0u)
        << exported.lines[i + 1];
    duressBefore += r.duress ? 4 : 0;
  }
}

TEST(WorkingWeek, IsAWeekOfShiftsThatReadsLikeAVehicle) {
  const Log log = WorkingWeekWithRecords(3);
  ExpectSound(log);
  EXPECT_EQ(log.bytes, WorkingWeekLog(3));
  EXPECT_NE(log.bytes, WorkingWeekLog(4));

  std::map<std::uint16_t, int> count;
  std::uint32_t previous = 0;
  int duress = 0;
  int doorToggles = 0;
  std::uint8_t lastInputs = 0;
  for (const Record& r : log.records) {
    ++count[static_cast<std::uint16_t>(r.code & ~1u)];
    duress += r.duress ? 1 : 0;
    const std::uint32_t t = TimestampOf(log, r);
    ASSERT_GE(t, previous) << "time runs back at " << r.start;
    ASSERT_LE(t - (previous == 0 ? t : previous), 10 * 60 * 60 * 24u) << "a jump at " << r.start;
    previous = t;
    if (r.family == Family::Status) {
      const std::uint8_t inputs = log.bytes[r.start + 17];
      doorToggles += ((inputs ^ lastInputs) & 0x02) != 0 ? 1 : 0;
      lastInputs = inputs;
    }
  }
  const std::uint32_t first = TimestampOf(log, log.records.front());
  EXPECT_GE(first, kWorkingWeekStart);
  EXPECT_LT(first, kWorkingWeekStart + 86400);
  EXPECT_GT(previous - first, 4 * 86400u);  // five days of shifts
  EXPECT_LT(previous - first, 5 * 86400u);
  EXPECT_EQ(count[0xE012], 5);  // log in with odometer, one a shift
  EXPECT_EQ(count[0xE016], 5);  // log out with odometer
  EXPECT_GT(count[0xE002], 0);
  EXPECT_EQ(count[0xE002], count[0xE040]);  // every speeding spell ends
  EXPECT_GT(count[0xE208], 10);             // door alarms of the controller
  EXPECT_GT(duress, 0);
  EXPECT_EQ(count[0xE370], count[0xE390]);  // doors open and close
  EXPECT_GT(doorToggles, 20);               // and the status records see it
  EXPECT_GT(count[0x9C] + count[0x9E], 200);
  // Minute steps: far more records than a random log's decade jumps allow.
  EXPECT_GT(log.records.size(), 400u);
}

struct SizeCase {
  const char* name;
  std::size_t size;
};

class WorkingWeekSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(WorkingWeekSizeTest, FillsExactlyTheSizeWithWholeRecords) {
  const Log log = WorkingWeekWithRecords(5, GetParam().size);
  EXPECT_EQ(log.bytes.size(), GetParam().size);
  ExpectSound(log);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkingWeekSizeTest,
                         testing::Values(SizeCase{"Tiny", 10}, SizeCase{"Page", 4096},
                                         SizeCase{"ThreeWeeks", 3 * WorkingWeekLog(5).size() + 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// A log that ends at the moment it is read: nothing after it, the days up
// to it, shifts on weekdays only, and the seed moves the shifts.
struct EndCase {
  const char* name;
  std::uint32_t end;
  std::size_t size;
};

class WorkingWeekEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(WorkingWeekEndTest, EndsAtTheMomentWithShiftsOnWeekdays) {
  const EndCase& c = GetParam();
  const Log log = WorkingWeekEndingAt(7, c.size, c.end);
  if (c.size != 0) {
    EXPECT_EQ(log.bytes.size(), c.size);
  }
  ExpectSound(log);
  ASSERT_FALSE(log.records.empty());
  const std::uint32_t first = TimestampOf(log, log.records.front());
  const std::uint32_t last = TimestampOf(log, log.records.back());
  EXPECT_LE(last, c.end);
  EXPECT_GT(last, c.end - 4 * 86400u);  // no weekend is longer than that
  if (c.size == 0) {
    EXPECT_GE(first, c.end - c.end % 86400 - 6 * 86400u);  // the seven days up to it
  }
  for (const Record& r : log.records) {
    const std::uint32_t weekday = (TimestampOf(log, r) / 86400 + 4) % 7;
    ASSERT_TRUE(weekday >= 1 && weekday <= 5) << "a shift on day " << weekday;
  }
  const Log other = WorkingWeekEndingAt(8, c.size, c.end);
  EXPECT_NE(TimestampOf(other, other.records.front()), first);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkingWeekEndTest,
                         testing::Values(
                             // Wednesday 6 January 2027, 10:30 UTC: in the middle of a shift.
                             EndCase{"MidShift", 1799231400u, 0},
                             // Sunday 3 January 2027, 12:00 UTC: the week's shifts are behind.
                             EndCase{"Sunday", 1798977600u, 0},
                             EndCase{"ThreeWeeksOfBytes", 1799231400u, 3 * 30000 + 7},
                             EndCase{"Page", 1799231400u, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkingWeek, FromAFixedDayKeepsItsBytes) {
  EXPECT_EQ(WorkingWeekFrom(3, 0, kWorkingWeekStart).bytes, WorkingWeekLog(3));
  EXPECT_EQ(WorkingWeekFrom(5, 5000, kWorkingWeekStart + 3600).bytes, WorkingWeekLog(5, 5000));
  const Log later = WorkingWeekFrom(3, 0, kWorkingWeekStart + 7 * 86400);
  EXPECT_EQ(later.bytes.size(), WorkingWeekLog(3).size());
  EXPECT_EQ(TimestampOf(later, later.records.front()),
            TimestampOf(WorkingWeekWithRecords(3), WorkingWeekWithRecords(3).records.front()) +
                7 * 86400);
}

}  // namespace
}  // namespace trel::gen
