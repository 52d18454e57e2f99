// SPDX-License-Identifier: MIT
// Every reader takes any bytes: it ends, with a verdict it can give, without
// reading outside its buffers (the sanitizer build checks the last part).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/report.h"
#include "core/datafile/verifier.h"
#include "fixtures.h"

namespace trel {
namespace {

using fixture::Bytes;

struct Outcomes {
  std::vector<std::string> verify;
  int verdict = -1;
  std::vector<std::string> report;
  int reportResult = -1;
  std::vector<std::string> csv;
  std::vector<std::string> json;
  int exported = -1;
};

// Hands out at most `piece` bytes per read, as a slow file might.
class TricklingFile : public InputFile {
 public:
  TricklingFile(const Bytes& bytes, std::size_t piece) : file_(bytes), piece_(piece) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    return file_.Read(into.first(std::min(into.size(), piece_)));
  }
  void Seek(std::uint64_t offset) override { file_.Seek(offset); }

 private:
  MemoryInputFile file_;
  std::size_t piece_;
};

template <class MakeFile>
Outcomes RunAll(MakeFile make) {
  Outcomes o;
  {
    auto file = make();
    test::FakeClock clock;
    fixture::RecordingSink sink;
    o.verdict = VerifyOpenFile(file, "f", clock.Now(), clock, sink);
    o.verify = sink.events;
  }
  {
    auto file = make();
    fixture::RecordingSink sink;
    o.reportResult = ReportDataFile(file, sink);
    o.report = sink.events;
  }
  {
    auto file = make();
    fixture::LineRecorder rows;
    o.exported = ExportDataFile(file, ExportFormat::Csv, rows);
    o.csv = rows.lines;
  }
  {
    auto file = make();
    fixture::LineRecorder rows;
    ExportDataFile(file, ExportFormat::JsonLines, rows);
    o.json = rows.lines;
  }
  return o;
}

Outcomes RunAll(const Bytes& bytes) {
  return RunAll([&] { return MemoryInputFile(bytes); });
}

void ExpectSane(const Outcomes& o, const std::string& what) {
  EXPECT_TRUE(o.verdict == kVerifySound || o.verdict == kVerifyDamaged) << what;
  EXPECT_TRUE(o.reportResult == kReportComplete || o.reportResult == kReportBlockError) << what;
  EXPECT_TRUE(o.exported == kExportComplete || o.exported == kExportStopped) << what;
  EXPECT_EQ(o.exported, o.verdict) << what;
  ASSERT_FALSE(o.report.empty()) << what;
  EXPECT_EQ(o.report.front(), std::string(40, '-')) << what;
}

struct FillCase {
  const char* label;
  int byte;  // -1: random bytes
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.label; }

class AnyShortFile : public ::testing::TestWithParam<FillCase> {};

// Files of 0 to 300 bytes of one byte value (or random bytes).
TEST_P(AnyShortFile, EndsWithAVerdict) {
  std::mt19937 rng(11);
  for (std::size_t size = 0; size <= 300; ++size) {
    Bytes file(size);
    for (auto& b : file) {
      b = static_cast<std::uint8_t>(GetParam().byte >= 0 ? GetParam().byte : rng() & 0xFF);
    }
    ExpectSane(RunAll(file), std::to_string(size) + " bytes");
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, AnyShortFile,
                         ::testing::Values(FillCase{"Zeros", 0x00}, FillCase{"AllE0", 0xE0},
                                           FillCase{"AllFF", 0xFF}, FillCase{"Random", -1}),
                         [](const auto& info) { return std::string(info.param.label); });

// After a sound first word, every byte value repeated: two-byte leads, bad
// codes, fillers, words read from such bytes.
TEST(AnyFile, EveryByteRepeatedAfterAFirstWord) {
  for (int value = 0; value < 256; ++value) {
    for (const std::uint32_t first : {0u, 1u, 231u, 2048u, 4096u}) {
      const Bytes file = fixture::FileBuilder()
                             .Word(first)
                             .Data(Bytes(5000, static_cast<std::uint8_t>(value)))
                             .Build();
      ExpectSane(RunAll(file), "byte " + std::to_string(value) + " word " + std::to_string(first));
    }
  }
}

// A megabyte of empty blocks: each zero word is taken out in turn, and
// every reader ends.
TEST(AnyFile, RunOfZeroWordsEnds) {
  const Bytes file = fixture::Cat({fixture::Header(), Bytes(1 << 20, 0)});
  const Outcomes o = RunAll(file);
  ExpectSane(o, "zero words");
  EXPECT_EQ(o.verdict, kVerifySound);
  EXPECT_EQ(o.report, std::vector<std::string>{std::string(40, '-')});
}

TEST(AnyFile, WordsOfAllOnesAreBlockErrors) {
  const Bytes later = fixture::FileBuilder()
                          .Block(fixture::Status(0x80, 0))
                          .Word(0xFFFFFFFF)
                          .Data(Bytes(10, 0))
                          .Build();
  const Outcomes o = RunAll(later);
  EXPECT_EQ(o.verdict, kVerifyDamaged);
  EXPECT_EQ(o.verify.back(), "box: BlockError\r\nBlock larger than buffer ([0]:4294967295)");
  EXPECT_EQ(o.report.back(), "box: BlockError\r\nBlock larger than buffer ([0]:4294967295)");
}

// The readers see the same bytes however the file hands them out.
TEST(AnyFile, ShortReadsChangeNothing) {
  std::mt19937 rng(5);
  for (int n = 0; n < 40; ++n) {
    Bytes log(rng() % 9000);
    for (auto& b : log) {
      const auto r = rng() % 8;
      b = static_cast<std::uint8_t>(r < 4 ? 0 : (r < 6 ? 0x80 + rng() % 44 : rng() & 0xFF));
    }
    const Bytes file = fixture::Frame(log, 1 + rng() % 600);
    const Outcomes whole = RunAll(file);
    for (const std::size_t piece : {1u, 3u, 4095u}) {
      const Outcomes trickled = RunAll([&] { return TricklingFile(file, piece); });
      ASSERT_EQ(trickled.verify, whole.verify) << n << " piece " << piece;
      ASSERT_EQ(trickled.report, whole.report) << n << " piece " << piece;
      ASSERT_EQ(trickled.csv, whole.csv) << n << " piece " << piece;
      ASSERT_EQ(trickled.json, whole.json) << n << " piece " << piece;
    }
  }
}

}  // namespace
}  // namespace trel
