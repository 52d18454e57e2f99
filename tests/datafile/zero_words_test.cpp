// SPDX-License-Identifier: MIT
// Runs of block-length words of 0: a buffer that holds nothing but words is
// taken out whole, and every walk reads on to the file's real end, so a
// bad code behind the run is still found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/report.h"
#include "core/datafile/verifier.h"
#include "fixtures.h"

namespace trel {
namespace {

using fixture::Bytes;
using fixture::Cat;
using fixture::Status;

enum class After { BadCode, SoundThenBadCode, SoundRecord, Nothing };

struct ZeroCase {
  const char* label;
  std::size_t words;  // words of 0 from offset 268 on, the first block-length word among them
  After after;
};
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.label; }

Bytes ZeroWordFile(const ZeroCase& c) {
  fixture::FileBuilder b;
  for (std::size_t i = 0; i < c.words; ++i) {
    b.Word(0);
  }
  if (c.after == After::BadCode) {
    b.Block(Bytes{0x7F, 1, 2, 3});
  } else if (c.after == After::SoundThenBadCode) {
    b.Block(Cat({Status(0x80, 5), Bytes{0x7F, 1, 2, 3}}));
  } else if (c.after == After::SoundRecord) {
    b.Block(Status(0x80, 5));
  }
  return b.Build();
}

class ZeroWordRun : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroWordRun, EveryWalkReadsOnToTheEnd) {
  const ZeroCase& c = GetParam();
  const Bytes file = ZeroWordFile(c);

  MemoryInputFile forVerify(file);
  test::FakeClock clock;
  fixture::RecordingSink verified;
  const int verdict = VerifyOpenFile(forVerify, "x.tmp", clock.Now(), clock, verified);
  const bool bad = c.after == After::BadCode || c.after == After::SoundThenBadCode;
  const bool sound = c.after == After::SoundThenBadCode || c.after == After::SoundRecord;
  const std::string okLine = "  File Verified ok - took 0 seconds";
  EXPECT_EQ(verified.events, (std::vector<std::string>{"Verify data from x.tmp",
                                                       bad ? "  Bad code detected" : okLine}));
  EXPECT_EQ(verdict, bad ? kVerifyDamaged : kVerifySound);

  MemoryInputFile forReport(file);
  fixture::RecordingSink reported;
  EXPECT_EQ(ReportDataFile(forReport, reported), kReportComplete);
  std::vector<std::string> lines = {std::string(40, '-')};
  if (sound) {
    lines.emplace_back("[0] 0080:   00:00:05 01/01/1970 Old buf rec");
  }
  if (bad) {
    lines.emplace_back(sound ? "[21] 007F: Dont know" : "[0] 007F: Dont know");
  }
  // What follows the bad code decodes as whatever it is; the first lines
  // are what matters.
  reported.events.resize(std::min(reported.events.size(), lines.size()));
  EXPECT_EQ(reported.events, lines);

  MemoryInputFile forExport(file);
  fixture::LineRecorder exported;
  EXPECT_EQ(ExportDataFile(forExport, ExportFormat::Csv, exported),
            bad ? kExportStopped : kExportComplete);
  ASSERT_EQ(exported.lines.size(), 1u + (sound ? 1 : 0) + (bad ? 1 : 0));
  if (bad) {
    EXPECT_EQ(exported.lines.back(), std::string(",4711,") + (sound ? "21" : "0") +
                                         ",0x007F,bad,,,,,,,,,,,,,Bad code detected");
  }
}

// 1,023 words leave the first buffer four bytes of data, where the bad code
// is found as it always was; 1,024 fill it with words alone.
INSTANTIATE_TEST_SUITE_P(
    Runs, ZeroWordRun,
    ::testing::Values(ZeroCase{"Words1023ThenABadCode", 1023, After::BadCode},
                      ZeroCase{"Words1024ThenABadCode", 1024, After::BadCode},
                      ZeroCase{"Words1025ThenABadCode", 1025, After::BadCode},
                      ZeroCase{"Words1024ThenASoundRecord", 1024, After::SoundRecord},
                      ZeroCase{"Words1024ThenARecordAndABadCode", 1024, After::SoundThenBadCode},
                      ZeroCase{"Words1024AndNothingElse", 1024, After::Nothing},
                      ZeroCase{"AMegabyteOfWordsThenABadCode", 262144, After::BadCode}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trel
