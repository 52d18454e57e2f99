// SPDX-License-Identifier: MIT
// The generator as an oracle for the readers of the core: its sound logs
// verify sound, its damaged files give the line it expects, its lengths are
// the tables' lengths, and the export finds exactly its records.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/format.h"
#include "core/datafile/report.h"
#include "core/datafile/tables.h"
#include "core/datafile/verifier.h"
#include "tests/support/fake_clock.h"
#include "tools/generator/generator.h"

namespace trel::gen {
namespace {

// Feeds files made by the generator to the core's verifier, report and CSV export and compares
// each outcome with what the generator states about the same file. Verify wraps a byte buffer as
// an input file and gathers the reader's output in a Capture. The sound and damaged cases compare
// its lines in full, so an extra line fails as much as a missing one. One test needs no file: it
// compares the generator's record length with CoreLength, which works the length out from the
// core's tables, code by code.
struct Capture : ReaderSink {
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> messages;
};

// Shows up in the heading line the tests expect; the bytes come from memory, so no file has to
// exist there.
const std::string kPath = "/logs/4711/2003/0714090533.tmp";

// The start time comes from the same clock the verifier is given, and nothing here advances it,
// which is why the expected line says 0 seconds.
int Verify(const Bytes& file, Capture& out) {
  MemoryInputFile input(file);
  const test::FakeClock clock;
  return VerifyOpenFile(input, kPath, clock.Now(), clock, out);
}

// The length of a record by the core's tables.
std::uint32_t CoreLength(const std::uint8_t* record, std::size_t size) {
  // A first byte of 0xE0 or more starts a two-byte code, high byte first: E3 70 is 0xE370, while
  // 9C alone is 0x9C.
  const std::uint16_t code =
      record[0] >= 0xE0 ? static_cast<std::uint16_t>(record[0] << 8 | record[1]) : record[0];
  const std::uint8_t low = code & 0xFF;
  // Bit 0 of the code marks duress and adds four bytes. The other bits of the low byte index the
  // tables, so 0xE012 and 0xE013 share entry 9.
  const std::uint32_t duress = (low & 1) != 0 ? 4 : 0;
  // These codes are settled before the switch because their length is worked out from the record's
  // bytes as well as its code.
  if (code >= 0xE300 && code <= 0xE3FF) {
    return ExtRecordLength(code, {record, size});
  }
  switch (FamilyOf(code)) {
    case RecordFamily::Filler:
      return 1;
    case RecordFamily::Status:
      return 21;
    case RecordFamily::Event:
      return 22 + duress + EventTable[low >> 1].payloadLength;
    case RecordFamily::TkTable:
      return 22 + duress + TkTable[low >> 1].payloadLength;
    case RecordFamily::TkComputed:
      return TkRecordLength(code);
    case RecordFamily::Short:
      return 20;
    default:
      return 0;
  }
}

TEST(Agreement, EveryCodeHasTheSameLengthInTheGeneratorAndTheTables) {
  std::mt19937 rng(7);
  // One-byte codes and two-byte codes from 0xE000 up are tried; the values between them have no
  // encoding.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    if (code < 0xE000 && code > 0xFF) {
      continue;
    }
    // Random contents can change the length of a 0xE3xx record, so those codes get 40 fillings and
    // the others one.
    for (int trial = 0; trial < (code >> 8 == 0xE3 ? 40 : 1); ++trial) {
      std::uint8_t record[32];
      for (auto& b : record) {
        b = static_cast<std::uint8_t>(rng());
      }
      if (code >= 0xE000) {
        record[0] = static_cast<std::uint8_t>(code >> 8);
        record[1] = static_cast<std::uint8_t>(code);
      } else {
        // For 0xE0 to 0xFF the random second byte becomes the low half of a two-byte code, in both
        // length functions.
        record[0] = static_cast<std::uint8_t>(code);
      }
      ASSERT_EQ(RecordLength(record, sizeof record), CoreLength(record, sizeof record))
          << std::hex << "code " << code << " trial " << trial;
    }
  }
}

struct SoundCase {
  const char* name;
  std::uint32_t seed;
  std::size_t size;
};

class SoundAgreementTest : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundAgreementTest, VerifiesSoundAndReportsAndExportsToTheEnd) {
  const SoundCase& c = GetParam();
  const Log log = SoundLogWithRecords(c.seed, c.size);
  const Bytes file = FrameLog(log.bytes);
  Capture verified;
  EXPECT_EQ(Verify(file, verified), kVerifySound);
  EXPECT_EQ(verified.lines, (std::vector<std::string>{"Verify data from " + kPath,
                                                      "  File Verified ok - took 0 seconds"}));
  EXPECT_TRUE(verified.messages.empty());

  Capture reported;
  // Each reader gets its own input file over the same bytes, so none starts where another stopped.
  MemoryInputFile forReport(file);
  EXPECT_EQ(ReportDataFile(forReport, reported), kReportComplete);

  // One row per record that is not a filler, at the record's offset.
  Capture exported;
  MemoryInputFile forExport(file);
  EXPECT_EQ(ExportDataFile(forExport, ExportFormat::Csv, exported), kExportComplete);
  std::vector<std::string> expected = {std::string(kExportCsvHeader)};
  // Exported offsets leave out the duress bytes of earlier records. After a 26-byte duress record
  // at 0, the next one starts at 26 in the log but is expected at 22.
  std::uint32_t duressBefore = 0;
  for (const Record& r : log.records) {
    if (r.family == Family::Filler) {
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", r.code);
    expected.push_back(std::to_string(r.start - duressBefore) + "," + code);
    duressBefore += r.duress ? 4 : 0;
  }
  // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(exported.lines.size(), expected.size());
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // After the file and unit columns.
    const std::string& line = exported.lines[i];
    // The inner find gives the first comma and the outer one the second, so the rest starts at the
    // offset column.
    const std::string rest = line.substr(line.find(',', line.find(',') + 1) + 1);
    ASSERT_EQ(rest.rfind(expected[i] + ",", 0), 0u)
        << "row " << i << ": " << line << " expected " << expected[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, SoundAgreementTest,
                         testing::Values(SoundCase{"OneByte", 1, 1}, SoundCase{"OneBlock", 2, 231},
                                         SoundCase{"OneBlockAndAByte", 3, 232},
                                         SoundCase{"ThirtyKB", 4, 30000},
                                         SoundCase{"OverAPage", 5, 70000},
                                         SoundCase{"OneMiB", 6, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

class DamageAgreementTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamageAgreementTest, VerifierGivesTheExpectedLineOrBox) {
  for (std::uint32_t seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Verdict and file must come from the same kind and seed, or they describe different damage.
    const Verdict v = ExpectedVerdict(GetParam().kind, seed);
    Capture out;
    EXPECT_EQ(Verify(DamagedFile(GetParam().kind, seed), out), v.result);
    std::vector<std::string> lines = {"Verify data from " + kPath};
    // With no line expected, the heading stands alone.
    if (!v.line.empty()) {
      lines.push_back(v.line);
    }
    EXPECT_EQ(out.lines, lines);
    EXPECT_EQ(out.messages,
              v.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{v.message});
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, DamageAgreementTest, testing::ValuesIn(AllDamages()),
                         [](const auto& info) { return std::string(info.param.name); });

class EdgeAgreementTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeAgreementTest, VerifierJudgesSoundAndReportStopsOnlyWhereItsBufferIsTooSmall) {
  const Bytes file = EdgeFile(GetParam().kind, 11);
  Capture verified;
  EXPECT_EQ(Verify(file, verified), kVerifySound);
  EXPECT_EQ(verified.lines.back(), "  File Verified ok - took 0 seconds");
  Capture reported;
  MemoryInputFile input(file);
  EXPECT_EQ(ReportDataFile(input, reported),
            GetParam().reportBlockError ? kReportBlockError : kReportComplete);
}

INSTANTIATE_TEST_SUITE_P(AllEdges, EdgeAgreementTest, testing::ValuesIn(AllEdges()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel::gen
