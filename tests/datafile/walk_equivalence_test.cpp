// SPDX-License-Identifier: MIT
// The fast walk against the plain reference walk on generated-looking logs
// and on random mutations of them: the same lines, boxes, verdict and the
// same records at the same offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/export_plan.h"
#include "core/datafile/record_walk.h"
#include "core/datafile/report.h"
#include "core/datafile/report_plan.h"
#include "core/datafile/split_walk.h"
#include "core/datafile/tables.h"
#include "core/datafile/verifier.h"
#include "fixtures.h"
#include "reference/reference_report.h"
#include "reference/reference_walk.h"
#include "tests/support/files.h"

namespace trel {
namespace {

using fixture::Bytes;
using Rng = std::mt19937;

std::uint32_t Pick(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}

// One sound record of a random family; `large` allows extended records of
// several kilobytes, near the verifier's buffer.
Bytes RandomRecord(Rng& rng, bool large) {
  const std::uint32_t ts = Pick(rng, 0, 0xFFFFFFFF);
  auto fill = [&](Bytes& r, std::size_t from) {
    for (std::size_t i = from; i < r.size(); ++i) {
      r[i] = static_cast<std::uint8_t>(Pick(rng, 0, 255));
    }
  };
  switch (Pick(rng, 0, 9)) {
    case 0:
      return Bytes(Pick(rng, 1, 4), 0);
    case 1: {
      Bytes r = fixture::Rec(static_cast<std::uint16_t>(Pick(rng, 0x80, 0xAB)), ts, 21);
      fill(r, 5);
      return r;
    }
    case 2:
    case 3: {
      const auto low = static_cast<std::uint8_t>(Pick(rng, 0, 0x69));
      std::optional<std::uint32_t> duress;
      if (low & 1) {
        duress = Pick(rng, 0, 0xFFFFFFFF);
      }
      return fixture::EventRec(static_cast<std::uint16_t>(0xE000 | low), ts,
                               EventTable[low >> 1].payloadLength, duress,
                               static_cast<std::uint8_t>(Pick(rng, 0, 255)));
    }
    case 4: {
      const auto low = static_cast<std::uint8_t>(Pick(rng, 0, 0x15));
      std::optional<std::uint32_t> duress;
      if (low & 1) {
        duress = Pick(rng, 0, 0xFFFFFFFF);
      }
      return fixture::EventRec(static_cast<std::uint16_t>(0xE200 | low), ts,
                               TkTable[low >> 1].payloadLength, duress);
    }
    case 5: {
      std::uint16_t code = 0;
      do {
        code = static_cast<std::uint16_t>(0xE220 | Pick(rng, 0x20, 0xFF));
      } while (TkRecordLength(code) == 0);
      Bytes r = fixture::Rec(code, ts, TkRecordLength(code));
      fill(r, 6);
      return r;
    }
    case 6:
    case 7: {
      std::uint16_t code = 0;
      do {
        code = static_cast<std::uint16_t>(0xE300 | Pick(rng, 0, 0xFF));
      } while (ExtTable[code & 0xFF].recordLength == 0 ||
               (ExtRecordLengthNeeds(code) == 0 && ExtTable[code & 0xFF].recordLength < 0));
      Bytes r = fixture::Rec(code, ts, 30);
      fill(r, 6);
      // Small counts, so the rule's bytes lie inside the record; now and
      // then a count that makes a record of some kilobytes.
      const std::uint32_t count =
          large && Pick(rng, 0, 3) == 0 ? Pick(rng, 500, 4090) : Pick(rng, 0, 6);
      switch (code & 0xFF) {
        case 0x04:
          r[19] = static_cast<std::uint8_t>(count);
          r[20] = static_cast<std::uint8_t>(count >> 8);
          break;
        case 0x2F:
          r[19] = static_cast<std::uint8_t>(count / 7);
          r[20] = static_cast<std::uint8_t>((count / 7) >> 8);
          break;
        case 0x15:
          r[21] = static_cast<std::uint8_t>(count);
          break;
        case 0x16:
          r[25] = static_cast<std::uint8_t>(count);
          break;
        case 0x38:
          r[15] = static_cast<std::uint8_t>(count);
          r[16] = static_cast<std::uint8_t>(count);
          break;
        case 0x62:
        case 0x65:
          r[19] = static_cast<std::uint8_t>(count);
          break;
        default:
          if ((code & 0xFF) >= 0xF0) {
            r[20] = static_cast<std::uint8_t>(count);
            r[21] = static_cast<std::uint8_t>(count >> 8);
          } else {
            r[15] = static_cast<std::uint8_t>(count);
          }
          break;
      }
      r.resize(ExtRecordLength(code, r), 0x11);
      return r;
    }
    case 8: {
      Bytes r = fixture::Rec(static_cast<std::uint16_t>(Pick(rng, 0xE400, 0xE9FF)), ts, 20);
      fill(r, 6);
      return r;
    }
    default:
      return fixture::Status(static_cast<std::uint8_t>(Pick(rng, 0x9C, 0x9F)), ts);
  }
}

Bytes RandomLog(Rng& rng, std::size_t size, bool large) {
  Bytes log;
  while (log.size() < size) {
    const Bytes r = RandomRecord(rng, large);
    log.insert(log.end(), r.begin(), r.end());
  }
  return log;
}

// Frames with blocks of random sizes, zero words among them.
Bytes FrameRandomly(Rng& rng, const Bytes& log) {
  fixture::FileBuilder b;
  std::size_t at = 0;
  while (at < log.size()) {
    std::uint32_t size = 0;
    switch (Pick(rng, 0, 5)) {
      case 0:
        size = 0;
        break;
      case 1:
        size = Pick(rng, 1, 3);
        break;
      case 2:
        size = Pick(rng, 4000, 4096);
        break;
      default:
        size = Pick(rng, 1, 600);
        break;
    }
    const std::size_t n = std::min<std::size_t>(size, log.size() - at);
    b.Word(size).Data(Bytes(log.begin() + static_cast<std::ptrdiff_t>(at),
                            log.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  return b.Build();
}

enum class Mutation { None, FlipBytes, SetAWord, Truncate, RandomFraming, ZeroWordRun, Everything };

struct MutationCase {
  const char* label;
  Mutation mutation;
  bool large;
  int files;
};

void PrintTo(const MutationCase& c, std::ostream* os) { *os << c.label; }

std::size_t WordOffset(Rng& rng, std::size_t fileSize) {
  const std::size_t blocks = (fileSize - 268) / 235;
  return 268 + 235 * Pick(rng, 0, static_cast<std::uint32_t>(blocks > 0 ? blocks - 1 : 0));
}

Bytes Mutate(Rng& rng, Mutation mutation, bool large) {
  const Bytes log = RandomLog(rng, Pick(rng, 0, 14000), large);
  Mutation m = mutation;
  if (m == Mutation::Everything) {
    m = static_cast<Mutation>(Pick(rng, 0, 5));
  }
  Bytes file = m == Mutation::RandomFraming ? FrameRandomly(rng, log) : fixture::Frame(log);
  switch (m) {
    case Mutation::FlipBytes:
      for (std::uint32_t k = Pick(rng, 1, 4); k > 0 && file.size() > 268; --k) {
        file[Pick(rng, 268, static_cast<std::uint32_t>(file.size() - 1))] =
            static_cast<std::uint8_t>(Pick(rng, 0, 255));
      }
      break;
    case Mutation::SetAWord:
      if (file.size() >= 272) {
        static constexpr std::uint32_t kValues[] = {0,    1,    3,    230,  232,
                                                    2048, 4095, 4096, 4097, 0xFFFFFFFF};
        const std::size_t at = WordOffset(rng, file.size());
        const std::uint32_t v = kValues[Pick(rng, 0, 9)];
        for (int i = 0; i < 4; ++i) {
          file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
      }
      break;
    case Mutation::Truncate:
      file.resize(Pick(rng, 0, static_cast<std::uint32_t>(file.size())));
      break;
    case Mutation::ZeroWordRun:
      if (file.size() >= 272) {
        const std::size_t at = WordOffset(rng, file.size());
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at),
                    std::size_t{4} * Pick(rng, 1, 1100), 0);
      }
      break;
    default:
      break;
  }
  return file;
}

class FastWalkMatchesPlainWalk : public ::testing::TestWithParam<MutationCase> {};

// Parts small enough that these files are cut into several.
constexpr SplitPlan kSmallParts{
    .threads = 4, .minPart = 1024, .warmUp = 256, .chainSpan = 512, .trialSpan = 256};

TEST_P(FastWalkMatchesPlainWalk, OnGeneratedFiles) {
  const MutationCase& c = GetParam();
  Rng rng(static_cast<std::uint32_t>(std::hash<std::string>{}(c.label)));
  const std::string path = "x.tmp";
  std::size_t parts = 0;
  std::size_t taken = 0;
  std::size_t exportPieces = 0;
  for (int n = 0; n < c.files; ++n) {
    const Bytes file = Mutate(rng, c.mutation, c.large);
    const reference::ReferenceOutcome ref = reference::ReferenceVerify(file, path);
    ASSERT_FALSE(ref.readOutside) << "file " << n;

    MemoryInputFile input(file);
    test::FakeClock clock;
    fixture::RecordingSink sink;
    const int verdict = VerifyOpenFile(input, path, clock.Now(), clock, sink);
    ASSERT_EQ(sink.events, ref.events) << "file " << n << " of " << file.size() << " bytes";
    ASSERT_EQ(verdict, ref.verdict) << "file " << n;

    // Record by record, fillers one at a time and in runs.
    for (const bool withFillers : {true, false}) {
      MemoryInputFile again(file);
      RecordWalker walker(again, withFillers);
      std::vector<std::pair<std::uint32_t, std::uint16_t>> records;
      std::vector<std::uint8_t> scratch;
      RecordTally stepped;
      while (walker.Next() == WalkEvent::Record) {
        const WalkStep& step = walker.step();
        records.emplace_back(step.offset, step.code);
        if (step.code != 0) {
          ++stepped.records;
          if (const auto time = step.bytes.U32(step.code >= 0xE000 ? 2 : 1)) {
            stepped.firstTime = std::min(stepped.firstTime.value_or(*time), *time);
            stepped.lastTime = std::max(stepped.lastTime.value_or(*time), *time);
          }
          stepped.duress += step.duress ? 1 : 0;
        }
        // The record read again from where the walk says it stands.
        if (!withFillers) {
          MemoryInputFile alone(file);
          std::vector<std::uint8_t> bytes;
          ReadRecordBytes(alone, step.location(), step.bytes.size(), bytes);
          ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), step.bytes.span().begin(),
                                 step.bytes.span().end()))
              << "file " << n << " record at " << step.offset;
        }
      }
      std::vector<std::pair<std::uint32_t, std::uint16_t>> expected = ref.records;
      if (!withFillers) {
        std::erase_if(expected, [](const auto& r) { return r.second == 0; });
      }
      ASSERT_EQ(records, expected) << "file " << n << (withFillers ? " with fillers" : "");

      // Walked on without steps, the counts and times are those of the steps.
      MemoryInputFile skimmed(file);
      RecordWalker skimmer(skimmed);
      RecordTally tally;
      ASSERT_EQ(skimmer.SkipRecords(&tally), walker.step().event) << "file " << n;
      if (walker.step().event != WalkEvent::End) {
        ASSERT_EQ(skimmer.step().offset, walker.step().offset) << "file " << n;
      }
      ASSERT_EQ(tally.records, stepped.records) << "file " << n;
      ASSERT_EQ(tally.firstTime, stepped.firstTime) << "file " << n;
      ASSERT_EQ(tally.lastTime, stepped.lastTime) << "file " << n;
      ASSERT_EQ(tally.duress, stepped.duress) << "file " << n;
    }

    // Cut into parts walked on threads, the walk comes to the same stop
    // with the same counts.
    {
      MemoryInputFile whole(file);
      RecordWalker once(whole);
      RecordTally expected;
      const WalkEvent event = once.SkipRecords(&expected);
      MemoryInputFile shared(file);
      RecordTally tally;
      const SplitWalk split = SkipRecordsSplit(shared, &tally, kSmallParts);
      ASSERT_EQ(split.event, event) << "file " << n;
      if (event != WalkEvent::End) {
        ASSERT_EQ(split.step.offset, once.step().offset) << "file " << n;
        ASSERT_EQ(split.step.code, once.step().code) << "file " << n;
        ASSERT_EQ(split.step.length, once.step().length) << "file " << n;
        ASSERT_EQ(DescribeStop(split.step).text, DescribeStop(once.step()).text) << "file " << n;
      }
      ASSERT_EQ(tally.records, expected.records) << "file " << n;
      ASSERT_EQ(tally.firstTime, expected.firstTime) << "file " << n;
      ASSERT_EQ(tally.lastTime, expected.lastTime) << "file " << n;
      ASSERT_EQ(tally.duress, expected.duress) << "file " << n;
      parts += split.parts;
      taken += split.taken;
    }

    // The export walks as the verifier does: same verdict, a row for every
    // record but fillers, and a stop row when damaged.
    MemoryInputFile third(file);
    fixture::LineRecorder rows;
    const int exported = ExportDataFile(third, ExportFormat::Csv, rows);
    ASSERT_EQ(exported, ref.verdict == 0 ? kExportComplete : kExportStopped) << "file " << n;
    std::size_t fillers = 0;
    for (const auto& r : ref.records) {
      fillers += r.second == 0 ? 1 : 0;
    }
    const std::size_t expectedRows = 1 + ref.records.size() - fillers;
    if (ref.verdict == 0) {
      ASSERT_GE(rows.lines.size(), expectedRows) << "file " << n;
      ASSERT_LE(rows.lines.size(), expectedRows + 1) << "file " << n;
    } else {
      ASSERT_EQ(rows.lines.size(), expectedRows + 1) << "file " << n;
    }

    // Written in pieces, one after another or on threads, the rows are those
    // of the one walk.
    for (int way = 0; way < (n % 8 == 0 ? 2 : 1); ++way) {
      const bool onThreads = way == 1;
      std::size_t pieces = 0;
      ExportPlan plan{
          .split = kSmallParts, .threads = 4, .ahead = 2, .least = 0, .pieces = &pieces};
      plan.split.inlineParts = !onThreads;
      plan.split.markEvery = 700;
      MemoryInputFile fourth(file);
      fixture::LineRecorder pieced;
      const std::unique_ptr<ExportModule> module = MakeExportModule(ExportFormat::Csv, pieced);
      module->Begin();
      ASSERT_EQ(ExportFile(fourth, {{}, ReadUnitId(fourth)}, *module, plan), exported)
          << "file " << n;
      module->End();
      ASSERT_EQ(pieced.lines, rows.lines) << "file " << n << (onThreads ? " on threads" : "");
      exportPieces += pieces;
    }
  }
  EXPECT_GT(exportPieces, static_cast<std::size_t>(c.files) * 2);
  // Both ways of going on were met: taking a part's walk, and walking on
  // through a part whose walk was not met.
  EXPECT_GT(taken, static_cast<std::size_t>(c.files));
  EXPECT_LT(taken, parts);
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, FastWalkMatchesPlainWalk,
    ::testing::Values(MutationCase{"Sound", Mutation::None, false, 150},
                      MutationCase{"SoundWithLargeRecords", Mutation::None, true, 150},
                      MutationCase{"FlippedBytes", Mutation::FlipBytes, false, 300},
                      MutationCase{"AWordChanged", Mutation::SetAWord, false, 300},
                      MutationCase{"Truncated", Mutation::Truncate, true, 300},
                      MutationCase{"RandomBlockSizes", Mutation::RandomFraming, true, 300},
                      MutationCase{"ZeroWordRuns", Mutation::ZeroWordRun, true, 200},
                      MutationCase{"AllAtOnce", Mutation::Everything, true, 400}),
    [](const auto& info) { return std::string(info.param.label); });

// Block-length words the report takes: none above 2048, from the first on,
// or the report stops at the first block.
void CapWordsForReport(Bytes& file) {
  for (std::size_t at = 268; at + 4 <= file.size();) {
    std::uint32_t w = *LeBytes(file).U32(at);
    if (w > 2048) {
      w %= 2049;
      for (int i = 0; i < 4; ++i) {
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (8 * i));
      }
    }
    at += 4 + w;
  }
}

// Lines and boxes of a report walk, in order.
class ReportEvents : public ReportHandler {
 public:
  void OnRecord(const ReportRecord& record) override { events.push_back(FormatReportLine(record)); }
  void OnMessage(std::string_view text) override { events.push_back("box: " + std::string(text)); }
  std::vector<std::string> events;
};

// Written in pieces, one after another and (every eighth file) on threads,
// the text report is the one walk's, boxes in their places; gives how many
// pieces it came in.
std::size_t ExpectReportInPiecesAsOneWalk(const Bytes& file, int n) {
  MemoryInputFile once(file);
  fixture::RecordingSink whole;
  const int wholeResult = ReportDataFile(once, whole);
  std::size_t total = 0;
  for (int way = 0; way < (n % 8 == 0 ? 2 : 1); ++way) {
    std::size_t pieces = 0;
    MemoryInputFile input(file);
    fixture::RecordingSink pieced;
    EXPECT_EQ(ReportDataFile(input, pieced,
                             {.pieceBytes = 600,
                              .least = 0,
                              .threads = 4,
                              .ahead = 2,
                              .inlinePieces = way == 0,
                              .pieces = &pieces}),
              wholeResult)
        << "file " << n;
    EXPECT_EQ(pieced.events, whole.events) << "file " << n << (way == 1 ? " on threads" : "");
    total += pieces;
  }
  return total;
}

class FastReportMatchesPlainReport : public ::testing::TestWithParam<MutationCase> {};

TEST_P(FastReportMatchesPlainReport, OnGeneratedFiles) {
  const MutationCase& c = GetParam();
  Rng rng(static_cast<std::uint32_t>(std::hash<std::string>{}(c.label)) + 1);
  std::size_t pieces = 0;
  for (int n = 0; n < c.files; ++n) {
    Bytes file = Mutate(rng, c.mutation, c.large);
    if (Pick(rng, 0, 3) == 0 && file.size() > 272) {
      // Blocks the report takes: no word above 2048 from the first on.
      file = FrameRandomly(rng, Bytes(file.begin() + 272, file.end()));
      CapWordsForReport(file);
    }
    MemoryInputFile plainInput(file);
    ReportEvents plain;
    const int plainResult = reference::ReferenceReport(plainInput, plain);
    MemoryInputFile fastInput(file);
    ReportEvents fast;
    const int fastResult = WalkReport(fastInput, fast);
    ASSERT_EQ(fast.events, plain.events) << "file " << n << " of " << file.size() << " bytes";
    ASSERT_EQ(fastResult, plainResult) << "file " << n;
    pieces += ExpectReportInPiecesAsOneWalk(file, n);
  }
  EXPECT_GT(pieces, static_cast<std::size_t>(c.files));
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, FastReportMatchesPlainReport,
    ::testing::Values(MutationCase{"Sound", Mutation::None, false, 60},
                      MutationCase{"FlippedBytes", Mutation::FlipBytes, false, 120},
                      MutationCase{"AWordChanged", Mutation::SetAWord, false, 120},
                      MutationCase{"Truncated", Mutation::Truncate, true, 150},
                      MutationCase{"RandomBlockSizes", Mutation::RandomFraming, true, 100},
                      MutationCase{"ZeroWordRuns", Mutation::ZeroWordRun, true, 100},
                      MutationCase{"AllAtOnce", Mutation::Everything, true, 150}),
    [](const auto& info) { return std::string(info.param.label); });

// A log as damage leaves it: records of every family between runs of
// "Dont know" codes of one and two bytes and fillers, some of the runs long
// enough to span several blocks.
Bytes DamagedLog(Rng& rng, std::size_t size) {
  Bytes log;
  while (log.size() < size) {
    if (Pick(rng, 0, 2) == 0) {
      const Bytes r = RandomRecord(rng, false);
      log.insert(log.end(), r.begin(), r.end());
      continue;
    }
    const std::uint32_t run = Pick(rng, 0, 7) == 0 ? Pick(rng, 200, 3000) : Pick(rng, 1, 12);
    for (std::uint32_t i = 0; i < run; ++i) {
      switch (Pick(rng, 0, 5)) {
        case 0:
          log.push_back(0x00);
          break;
        case 1:
          log.push_back(static_cast<std::uint8_t>(Pick(rng, 0xE3, 0xFF)));
          log.push_back(static_cast<std::uint8_t>(Pick(rng, 0, 255)));
          break;
        case 2:
          log.push_back(0xE1);
          log.push_back(static_cast<std::uint8_t>(Pick(rng, 0, 255)));
          break;
        default:
          log.push_back(static_cast<std::uint8_t>(Pick(rng, 0, 1) == 0 ? Pick(rng, 0x01, 0x7F)
                                                                       : Pick(rng, 0xAC, 0xDF)));
          break;
      }
    }
  }
  return log;
}

// Every field of the records a report walk gives, and its boxes, in order.
class RecordFields : public ReportHandler {
 public:
  void OnRecord(const ReportRecord& r) override {
    const std::array<std::uint8_t, 4> f = r.fields.value_or(std::array<std::uint8_t, 4>{});
    char text[160];
    std::snprintf(text, sizeof text, "%u %04X %u %d %.*s %d:%u %d:%u %u %u %u", r.offset, r.code,
                  r.timestamp, static_cast<int>(r.kind), static_cast<int>(r.name.size()),
                  r.name.data(), r.duress.has_value() ? 1 : 0, r.duress.value_or(0),
                  r.fields.has_value() ? 1 : 0, f[0], f[1], f[2], f[3]);
    events.emplace_back(text);
  }
  void OnMessage(std::string_view text) override { events.push_back("box: " + std::string(text)); }
  std::vector<std::string> events;
};

// The text report writes its lines its own way, a run of records at a
// time: on damaged logs its lines and boxes are those of the plain walk,
// one by one, and so are those of the structured walk. Some logs run past
// offset 100000, some are cut short or have a word too large, some have
// blocks of every size.
TEST(FastReportText, MatchesPlainWalkOnDamagedLogs) {
  Rng rng(29);
  for (int n = 0; n < 100; ++n) {
    const std::size_t size = n % 25 == 0 ? Pick(rng, 100000, 110000) : Pick(rng, 0, 20000);
    const Bytes log = DamagedLog(rng, size);
    Bytes file = Pick(rng, 0, 1) == 0 ? fixture::Frame(log) : FrameRandomly(rng, log);
    CapWordsForReport(file);
    switch (Pick(rng, 0, 3)) {
      case 0:
        file.resize(Pick(rng, 268, static_cast<std::uint32_t>(file.size())));
        break;
      case 1:
        // A word too large far into the file: the box names the offset of
        // the pass that reads the word's last byte.
        if (fixture::Frame(log).size() == file.size() && file.size() > 268 + 40 * 235) {
          const std::size_t at = WordOffset(rng, file.size());
          file[at + 1] = 0x10;
        }
        break;
      default:
        break;
    }

    MemoryInputFile plainInput(file);
    ReportEvents plain;
    const int plainResult = reference::ReferenceReport(plainInput, plain);
    MemoryInputFile plainAgain(file);
    RecordFields plainRecords;
    reference::ReferenceReport(plainAgain, plainRecords);
    MemoryInputFile walkInput(file);
    RecordFields walked;
    ASSERT_EQ(WalkReport(walkInput, walked), plainResult) << "file " << n;
    ASSERT_EQ(walked.events, plainRecords.events)
        << "file " << n << " of " << file.size() << " bytes";

    MemoryInputFile textInput(file);
    fixture::RecordingSink text;
    ASSERT_EQ(ReportDataFile(textInput, text), plainResult) << "file " << n;
    plain.events.insert(plain.events.begin(), std::string(40, '-'));
    ASSERT_EQ(text.events, plain.events) << "file " << n << " of " << file.size() << " bytes";
    ExpectReportInPiecesAsOneWalk(file, n);
  }
}

// Sound generated logs, framed as the writer frames them, verify sound.
TEST(FastWalk, SoundLogsVerifySound) {
  Rng rng(7);
  for (int n = 0; n < 50; ++n) {
    const Bytes file = fixture::Frame(RandomLog(rng, Pick(rng, 1, 20000), false));
    MemoryInputFile input(file);
    test::FakeClock clock;
    fixture::RecordingSink sink;
    ASSERT_EQ(VerifyOpenFile(input, "x", clock.Now(), clock, sink), kVerifySound) << n;
  }
}

// A sound log as the writer frames it: every part's guess is right, so
// the walk takes every part's own walk.
TEST(SplitWalk, TakesEveryPartOfASoundLog) {
  Rng rng(11);
  const Bytes file = fixture::Frame(RandomLog(rng, std::size_t{3} << 20, false));
  MemoryInputFile whole(file);
  RecordTally expected;
  ASSERT_EQ(RecordWalker(whole).SkipRecords(&expected), WalkEvent::End);
  MemoryInputFile shared(file);
  RecordTally tally;
  const SplitWalk split = SkipRecordsSplit(shared, &tally, {.threads = 8, .minPart = 256 << 10});
  EXPECT_EQ(split.event, WalkEvent::End);
  EXPECT_EQ(split.parts, 8u);
  EXPECT_EQ(split.taken, 8u);
  EXPECT_EQ(tally.records, expected.records);
  EXPECT_EQ(tally.firstTime, expected.firstTime);
  EXPECT_EQ(tally.lastTime, expected.lastTime);
}

// A file that tests change under the walks: its reads can fail from some
// offset on, it can be cut short, and bytes of it turned to zero; it is read
// as it then stands.
class ChangingFile final : public InputFile {
 public:
  explicit ChangingFile(Bytes bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = ReadAt(position_, into);
    position_ += n;
    return n;
  }
  void Seek(std::uint64_t offset) override {
    position_ = offset;
    if (offset == changeAt_ && onSeek_) {
      std::exchange(onSeek_, nullptr)();
    }
  }
  [[nodiscard]] std::optional<std::uint64_t> SharedSize() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset == changeAt_ && onSeek_) {
      std::exchange(onSeek_, nullptr)();
    }
    if (offset + into.size() > failFrom_) {
      throw PlatformError("Read error on file x: Input/output error");
    }
    if (offset >= size_) {
      return 0;
    }
    const std::size_t n = std::min<std::size_t>(into.size(), size_ - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
    return n;
  }
  void FailFrom(std::uint64_t from) { failFrom_ = from; }
  void Cut(std::size_t size) { size_ = std::min(size_, size); }
  void Zero(std::uint64_t at, std::size_t n) {
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), n, 0);
  }
  // `change` runs once, when a read is first asked for at `at` (the moment a
  // walk resumed there reads again what it holds). Only for walks on one
  // thread.
  void OnReadAt(std::uint64_t at, std::function<void()> change) {
    changeAt_ = at;
    onSeek_ = std::move(change);
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t size_;
  std::atomic<std::uint64_t> failFrom_ = UINT64_MAX;  // set while threads read
  std::uint64_t position_ = 0;
  std::uint64_t changeAt_ = UINT64_MAX;
  std::function<void()> onSeek_;
};

// A read error where the walk reads reaches the caller, whichever part's
// thread met it; one where only a part's guess reads, past a stop, does not.
TEST(SplitWalk, ReadErrorsReachTheCallerAsTheOneWalksWould) {
  Rng rng(12);
  Bytes file = fixture::Frame(RandomLog(rng, std::size_t{1} << 20, false));
  const SplitPlan plan{.threads = 4, .minPart = 128 << 10};
  for (const std::uint64_t from : {std::uint64_t{100000}, std::uint64_t{600000},
                                   static_cast<std::uint64_t>(file.size() - 10)}) {
    ChangingFile failing(file);
    failing.FailFrom(from);
    EXPECT_THROW(SkipRecordsSplit(failing, nullptr, plan), PlatformError) << from;
  }
  // A bad code early on: the walk stops there, before the failing reads.
  file[300] = 0xFF;
  MemoryInputFile whole(file);
  RecordWalker once(whole);
  const WalkEvent stop = once.SkipRecords();
  ASSERT_NE(stop, WalkEvent::End);
  ChangingFile failing(file);
  failing.FailFrom(600000);
  EXPECT_EQ(SkipRecordsSplit(failing, nullptr, plan).event, stop);
}

// Runs `then` once the first piece's rows have been handed on.
class AfterFirstPiece final : public ExportModule {
 public:
  AfterFirstPiece(ExportModule& inner, std::function<void()> then)
      : inner_(inner), then_(std::move(then)) {}
  void BeginFile(const ExportSource& source) override { inner_.BeginFile(source); }
  void Record(const ExportRow& row) override { inner_.Record(row); }
  void EndFile(int result) override { inner_.EndFile(result); }
  void Flush() override { inner_.Flush(); }
  [[nodiscard]] std::unique_ptr<ExportModule> RowWriter(LineSink& out) const override {
    return inner_.RowWriter(out);
  }
  void Rendered(std::string_view lines) override {
    inner_.Rendered(lines);
    if (then_) {
      std::exchange(then_, nullptr)();
    }
  }

 private:
  ExportModule& inner_;
  std::function<void()> then_;
};

constexpr SplitPlan kPieces{.threads = 4,
                            .inlineParts = true,
                            .minPart = 64 << 10,
                            .warmUp = 4096,
                            .chainSpan = 4096,
                            .trialSpan = 1024,
                            .markEvery = 16 << 10};

// The CSV rows of `file` written in pieces one after another, `change`
// made to the file once the first piece is written.
int ExportChangedOnTheWay(ChangingFile& file, std::function<void()> change,
                          fixture::LineRecorder& rows, std::size_t* pieces = nullptr) {
  const std::unique_ptr<ExportModule> csv = MakeExportModule(ExportFormat::Csv, rows);
  AfterFirstPiece module(*csv, std::move(change));
  csv->Begin();
  const int result = ExportFile(file, {{}, ReadUnitId(file)}, module,
                                {.split = kPieces, .least = 0, .pieces = pieces});
  csv->End();
  return result;
}

// A sound log of half a megabyte, and where its walk stands piece by piece.
class ExportInPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    Rng rng(21);
    file = fixture::Frame(RandomLog(rng, std::size_t{512} << 10, false));
    MemoryInputFile probe(file);
    marks = SkipRecordsSplit(probe, nullptr, kPieces).marks;
    ASSERT_GT(marks.size(), 6u);
  }
  // Where a record stands in the file, and its length there.
  struct Place {
    std::uint64_t at = 0;
    std::size_t size = 0;
  };
  // The first record with a duress receipt number, no word within it, at
  // a file offset for which `where` holds.
  template <typename Where>
  [[nodiscard]] std::optional<Place> FirstDuressRecord(const Where& where) const {
    MemoryInputFile input(file);
    RecordWalker walker(input);
    while (walker.Next() == WalkEvent::Record) {
      const WalkStep& step = walker.step();
      if (step.duress && step.toWord > step.bytes.size() && where(step.filePos)) {
        return Place{step.filePos, step.bytes.size()};
      }
    }
    return std::nullopt;
  }
  // The file with the record at `place` turned into fillers.
  [[nodiscard]] Bytes WithFillersAt(const Place& place) const {
    Bytes changed = file;
    std::fill_n(changed.begin() + static_cast<std::ptrdiff_t>(place.at), place.size, 0);
    return changed;
  }

  Bytes file;
  std::vector<WalkMark> marks;
};

// A file cut short after its first piece is written (a unit's file replaced
// under the export): the rows are those of one walk of the file as cut,
// wherever the cut falls, within what a piece's walk held at its mark too.
TEST_F(ExportInPieces, AFileCutShortGivesTheRowsOfTheCutFile) {
  for (const std::uint64_t cut :
       {marks[0].state.end, marks[1].state.end - 1, marks[1].state.start + 1,
        (marks[2].state.start + marks[3].state.start) / 2, std::uint64_t{file.size() - 1}}) {
    const Bytes cutFile(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    MemoryInputFile whole(cutFile);
    fixture::LineRecorder expected;
    const int expectedResult = ExportDataFile(whole, ExportFormat::Csv, expected);

    ChangingFile cuttable(file);
    fixture::LineRecorder rows;
    std::size_t pieces = 0;
    const int result = ExportChangedOnTheWay(
        cuttable, [&] { cuttable.Cut(cut); }, rows, &pieces);
    EXPECT_EQ(result, expectedResult) << cut;
    EXPECT_EQ(rows.lines, expected.lines) << cut;
    EXPECT_EQ(pieces, marks.size() + 1) << cut;
  }
}

// A duress record after the first piece turned into fillers once that piece
// is written: the walk stands where it stood, at other record offsets, so
// the pieces after it are not taken and the rows go on from the changed
// walk; they are those of one walk of the changed file.
TEST_F(ExportInPieces, AFileChangedUnderThePiecesGivesTheRowsOfTheChangedFile) {
  const std::optional<Place> duress =
      FirstDuressRecord([&](std::uint64_t at) { return at > marks[2].state.end; });
  ASSERT_TRUE(duress.has_value());
  const Bytes changed = WithFillersAt(*duress);
  MemoryInputFile whole(changed);
  fixture::LineRecorder expected;
  const int expectedResult = ExportDataFile(whole, ExportFormat::Csv, expected);

  ChangingFile changing(file);
  fixture::LineRecorder rows;
  const int result = ExportChangedOnTheWay(
      changing, [&] { changing.Zero(duress->at, duress->size); }, rows);
  EXPECT_EQ(result, expectedResult);
  EXPECT_EQ(rows.lines, expected.lines);
  MemoryInputFile before(file);
  fixture::LineRecorder unchanged;
  ExportDataFile(before, ExportFormat::Csv, unchanged);
  EXPECT_EQ(rows.lines.size() + 1, unchanged.lines.size());  // the duress record's row
}

// The bytes a piece's walk holds at its mark changed at the moment the
// piece resumes there (words turned to 0, or to other lengths within the
// buffer, the tail grown and zeroed): the resumed walk must not take them
// for what the first walk held. The walk before it already holds the bytes
// as they were, so the rows are the unchanged file's.
TEST_F(ExportInPieces, BytesChangedWhereAPieceResumesAreNotTakenForThoseMarked) {
  MemoryInputFile whole(file);
  fixture::LineRecorder expected;
  ASSERT_EQ(ExportDataFile(whole, ExportFormat::Csv, expected), kExportComplete);
  struct Change {
    const char* label;
    std::function<void(Bytes&, const WalkMark&)> apply;
  };
  const std::vector<Change> changes = {
      {"held bytes zeroed",
       [](Bytes& b, const WalkMark& m) {
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(m.state.start),
                   b.begin() + static_cast<std::ptrdiff_t>(m.state.end), 0);
       }},
      {"held words lengthened",
       [](Bytes& b, const WalkMark& m) {
         for (std::uint64_t at = m.state.next; at + 4 <= m.state.end && at < m.state.word;) {
           const std::uint32_t length = *LeBytes(std::span<const std::uint8_t>(&b[at], 4)).U32(0);
           b[at] = 0xFF;
           b[at + 1] = 0x0F;  // 4095
           b[at + 2] = 0;
           b[at + 3] = 0;
           at += 4 + length;
         }
       }},
      {"first held word past the next one",
       [](Bytes& b, const WalkMark& m) {
         // The walk resumed there would find the next word past the one its
         // buffer takes out next, on a chain of its own.
         const auto length = static_cast<std::uint32_t>(m.state.word - m.state.next - 4 + 3);
         for (std::size_t i = 0; i < 4; ++i) {
           b[m.state.next + i] = static_cast<std::uint8_t>(length >> (8 * i));
         }
       }},
      {"held bytes scrambled",
       [](Bytes& b, const WalkMark& m) {
         for (std::uint64_t at = m.state.start; at < m.state.end; ++at) {
           b[at] = static_cast<std::uint8_t>(at * 131 + 7);
         }
       }},
  };
  for (const Change& change : changes) {
    for (const std::size_t k : {std::size_t{1}, std::size_t{3}}) {
      ChangingFile changing(file);
      const WalkMark& mark = marks[k];
      changing.OnReadAt(mark.state.start, [&] { change.apply(changing.bytes(), mark); });
      fixture::LineRecorder rows;
      const std::unique_ptr<ExportModule> csv = MakeExportModule(ExportFormat::Csv, rows);
      csv->Begin();
      const int result =
          ExportFile(changing, {{}, ReadUnitId(changing)}, *csv, {.split = kPieces, .least = 0});
      csv->End();
      EXPECT_EQ(result, kExportComplete) << change.label << k;
      EXPECT_EQ(rows.lines, expected.lines) << change.label << k;
    }
  }
}

// A read error reaches the caller after the rows before it, whether the
// first walk meets it or a piece's walk does.
TEST_F(ExportInPieces, ReadErrorsReachTheCallerAfterTheRowsBeforeThem) {
  MemoryInputFile whole(file);
  fixture::LineRecorder all;
  ASSERT_EQ(ExportDataFile(whole, ExportFormat::Csv, all), kExportComplete);
  for (const bool firstWalkToo : {true, false}) {
    for (const bool onThreads : {false, true}) {
      ChangingFile failing(file);
      if (firstWalkToo) {
        failing.FailFrom(300000);
      }
      fixture::LineRecorder rows;
      const std::unique_ptr<ExportModule> csv = MakeExportModule(ExportFormat::Csv, rows);
      AfterFirstPiece module(*csv, [&] { failing.FailFrom(300000); });
      ExportPlan plan{.split = kPieces, .least = 0};
      plan.split.inlineParts = !onThreads;
      csv->Begin();
      EXPECT_THROW(ExportFile(failing, {{}, ReadUnitId(failing)}, module, plan), PlatformError);
      csv->Flush();
      ASSERT_LT(rows.lines.size(), all.lines.size());
      EXPECT_TRUE(std::equal(rows.lines.begin(), rows.lines.end(), all.lines.begin()))
          << firstWalkToo << onThreads;
      EXPECT_GT(rows.lines.size(), 1000u) << firstWalkToo << onThreads;
    }
  }
}

// Lines and boxes as they arrive; `then` runs once the first block of lines
// has arrived (a report in pieces hands on a piece's lines as a block).
class ThenOnFirstLines final : public ReaderSink {
 public:
  explicit ThenOnFirstLines(std::function<void()> then) : then_(std::move(then)) {}
  void AddLine(std::string_view line) override { seen.AddLine(line); }
  void AddLines(std::string_view lines) override {
    seen.AddLines(lines);
    if (then_) {
      std::exchange(then_, nullptr)();
    }
  }
  void ShowMessage(std::string_view text) override { seen.ShowMessage(text); }
  fixture::RecordingSink seen;

 private:
  std::function<void()> then_;
};

using ReportInPieces = ExportInPieces;
constexpr ReportPlan kReportPieces{.pieceBytes = 16 << 10, .least = 0, .inlinePieces = true};

// A duress record turned into fillers once the first piece is handed on,
// well inside a later piece: that piece's walk no longer stands where the
// first walk stood at its end, and the report goes on from where it stands;
// it is the one walk's report of the changed file.
TEST_F(ReportInPieces, AFileChangedUnderThePiecesGivesTheReportOfTheChangedFile) {
  const std::optional<Place> duress = FirstDuressRecord([](std::uint64_t at) {
    const std::uint64_t inPiece = at % kReportPieces.pieceBytes;
    return at > std::uint64_t{100} << 10 && inPiece > 5000 && inPiece < 11000;
  });
  ASSERT_TRUE(duress.has_value());
  const Bytes changed = WithFillersAt(*duress);
  MemoryInputFile whole(changed);
  fixture::RecordingSink expected;
  const int expectedResult = ReportDataFile(whole, expected);

  ChangingFile changing(file);
  ThenOnFirstLines sink([&] { changing.Zero(duress->at, duress->size); });
  std::size_t pieces = 0;
  ReportPlan plan = kReportPieces;
  plan.pieces = &pieces;
  EXPECT_EQ(ReportDataFile(changing, sink, plan), expectedResult);
  EXPECT_EQ(sink.seen.events, expected.events);
  EXPECT_GT(pieces, 3u);
  MemoryInputFile before(file);
  fixture::RecordingSink unchanged;
  ReportDataFile(before, unchanged);
  EXPECT_NE(sink.seen.events, unchanged.events);
}

// A read error reaches the caller after the lines before it, whether the
// walk that finds the pieces meets it or a piece's walk does.
TEST_F(ReportInPieces, ReadErrorsReachTheCallerAfterTheLinesBeforeThem) {
  MemoryInputFile whole(file);
  fixture::RecordingSink all;
  ASSERT_EQ(ReportDataFile(whole, all), kReportComplete);
  for (const bool findingToo : {true, false}) {
    for (const bool onThreads : {false, true}) {
      ChangingFile failing(file);
      if (findingToo) {
        failing.FailFrom(300000);
      }
      ThenOnFirstLines sink([&] { failing.FailFrom(300000); });
      ReportPlan plan = kReportPieces;
      plan.inlinePieces = !onThreads;
      EXPECT_THROW(ReportDataFile(failing, sink, plan), PlatformError);
      const std::vector<std::string>& seen = sink.seen.events;
      ASSERT_LT(seen.size(), all.events.size());
      EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.events.begin()))
          << findingToo << onThreads;
      EXPECT_GT(seen.size(), 1000u) << findingToo << onThreads;
    }
  }
}

// A million words of 0 in the middle of a sound log, with a bad code after
// the log: every walk reads through the run and finds the bad code, each as
// its plain reference does, and the walks in pieces as the one walks.
TEST(ZeroWordsInTheMiddle, EveryWalkReadsThroughAMillionOfThem) {
  Rng rng(31);
  Bytes file = fixture::Frame(RandomLog(rng, std::size_t{600} << 10, false));
  std::size_t at = kHeaderSize;
  std::vector<std::size_t> words;
  while (at + 4 <= file.size()) {
    words.push_back(at);
    at += 4 + *LeBytes(std::span<const std::uint8_t>(&file[at], 4)).U32(0);
  }
  ASSERT_EQ(at, file.size());
  const auto middle = static_cast<std::ptrdiff_t>(words[words.size() / 2]);
  file.insert(file.begin() + middle, std::size_t{4} * 1000000, 0);
  for (const std::uint8_t b : {4, 0, 0, 0, 0x7F, 1, 2, 3}) {
    file.push_back(b);
  }
  const test::TempDir dir("trel-zero-words");
  const std::string path = test::WriteFile(dir / "0714090533.dat", file);
  file = test::ReadBytes(path);

  const reference::ReferenceOutcome ref = reference::ReferenceVerify(file, path);
  ASSERT_FALSE(ref.readOutside);
  ASSERT_EQ(ref.events.back(), "  Bad code detected");
  MemoryInputFile forVerify(file);
  test::FakeClock clock;
  fixture::RecordingSink verified;
  EXPECT_EQ(VerifyOpenFile(forVerify, path, clock.Now(), clock, verified), kVerifyDamaged);
  EXPECT_EQ(verified.events, ref.events);

  MemoryInputFile plainInput(file);
  ReportEvents plain;
  const int plainResult = reference::ReferenceReport(plainInput, plain);
  MemoryInputFile fastInput(file);
  ReportEvents fast;
  EXPECT_EQ(WalkReport(fastInput, fast), plainResult);
  EXPECT_EQ(fast.events, plain.events);
  ASSERT_GT(plain.events.size(), 2u);
  // The report reads on past a code it does not know: 7F, then 01 02 03.
  const std::string& last = plain.events[plain.events.size() - 4];
  EXPECT_EQ(last.substr(last.find(' ')), " 007F: Dont know");
  ExpectReportInPiecesAsOneWalk(file, 0);

  // The rows: one a record of the reference walk (fillers aside), then the
  // stop's; in pieces, the same.
  MemoryInputFile forExport(file);
  fixture::LineRecorder rows;
  EXPECT_EQ(ExportDataFile(forExport, ExportFormat::Csv, rows), kExportStopped);
  std::size_t records = 0;
  for (const auto& r : ref.records) {
    records += r.second == 0 ? 0 : 1;
  }
  EXPECT_EQ(rows.lines.size(), 1 + records + 1);
  EXPECT_NE(rows.lines.back().find(",0x007F,bad,"), std::string::npos);
  MemoryInputFile inPieces(file);
  fixture::LineRecorder pieceRows;
  const std::unique_ptr<ExportModule> csv = MakeExportModule(ExportFormat::Csv, pieceRows);
  csv->Begin();
  std::size_t pieces = 0;
  EXPECT_EQ(ExportFile(inPieces, {{}, ReadUnitId(inPieces)}, *csv,
                       {.split = kPieces, .least = 0, .pieces = &pieces}),
            kExportStopped);
  csv->End();
  EXPECT_GT(pieces, 2u);
  EXPECT_EQ(pieceRows.lines, rows.lines);
}

// A sound log and then `zeros` bytes of 0, as a sparse file reads: held by
// nobody, so a walk's own memory is what a test measures.
class ZeroTailFile final : public InputFile {
 public:
  ZeroTailFile(Bytes log, std::uint64_t zeros) : log_(std::move(log)), size_(log_.size() + zeros) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = ReadAt(position_, into);
    position_ += n;
    return n;
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  [[nodiscard]] std::optional<std::uint64_t> SharedSize() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset >= size_) {
      return 0;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset));
    const std::size_t fromLog =
        offset < log_.size() ? std::min<std::size_t>(n, log_.size() - offset) : 0;
    std::copy_n(log_.begin() + static_cast<std::ptrdiff_t>(offset), fromLog, into.begin());
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(fromLog),
              into.begin() + static_cast<std::ptrdiff_t>(n), 0);
    return n;
  }

 private:
  Bytes log_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// 64 MiB of zeros after a log, its last record cut off by them or not:
// the verifier's walk, by steps and without, reads through to the end
// holding no more than its read-ahead, whatever the tail's length.
TEST(ZeroTail, TheWalkHoldsAFixedRoomWhateverTheTail) {
  Rng rng(41);
  const Bytes log = fixture::Frame(RandomLog(rng, std::size_t{64} << 10, false));
  for (const std::size_t cut : {std::size_t{0}, std::size_t{7}}) {
    const Bytes head(log.begin(), log.end() - static_cast<std::ptrdiff_t>(cut));
    ZeroTailFile skimmed(head, std::uint64_t{64} << 20);
    RecordWalker skimmer(skimmed);
    RecordTally tally;
    EXPECT_EQ(skimmer.SkipRecords(&tally), WalkEvent::End) << cut;
    EXPECT_LE(skimmer.HeldRoom(), std::size_t{256} << 10) << cut;
    EXPECT_GT(tally.records, 1000u) << cut;

    ZeroTailFile stepped(head, std::uint64_t{64} << 20);
    RecordWalker walker(stepped);
    std::size_t most = 0;
    while (walker.Next() == WalkEvent::Record) {
      most = std::max(most, walker.HeldRoom());
    }
    EXPECT_EQ(walker.step().event, WalkEvent::End) << cut;
    EXPECT_LE(std::max(most, walker.HeldRoom()), std::size_t{256} << 10) << cut;
  }
}

// On threads, the walk that finds the pieces stays a few pieces ahead of
// those handed on: the marks held stay within a bound set by `ahead`, not
// by the file's length, and the lines are the one walk's.
TEST(ReportInPiecesBound, TheMarksHeldStayFewWhateverTheFile) {
  Rng rng(51);
  const Bytes file = fixture::Frame(RandomLog(rng, std::size_t{6} << 20, false));
  MemoryInputFile once(file);
  fixture::RecordingSink whole;
  const int wholeResult = ReportDataFile(once, whole);
  MemoryInputFile shared(file);
  fixture::RecordingSink seen;
  std::size_t pieces = 0;
  std::size_t mostMarks = 0;
  const ReportPlan plan{.pieceBytes = 8 << 10,
                        .least = 0,
                        .threads = 2,
                        .ahead = 2,
                        .pieces = &pieces,
                        .mostMarks = &mostMarks};
  EXPECT_EQ(ReportDataFile(shared, seen, plan), wholeResult);
  EXPECT_EQ(seen.events, whole.events);
  EXPECT_GT(pieces, 500u);
  EXPECT_GT(mostMarks, 0u);
  EXPECT_LE(mostMarks, plan.ahead + 6);
}

// A file of over 5 GB as it reads, held by nobody: the header, `blocks`
// full blocks of fillers, and then the blocks of a log.
class FillerBlocksThenLog final : public InputFile {
 public:
  FillerBlocksThenLog(const Bytes& framedLog, std::uint64_t blocks)
      : log_(framedLog), fillersEnd_(kHeaderSize + blocks * kBlockSpan) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = ReadAt(position_, into);
    position_ += n;
    return n;
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  [[nodiscard]] std::optional<std::uint64_t> SharedSize() const override {
    return fillersEnd_ + log_.size() - kHeaderSize;
  }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    const std::uint64_t size = *SharedSize();
    const auto n = static_cast<std::size_t>(
        offset >= size ? 0 : std::min<std::uint64_t>(into.size(), size - offset));
    std::fill_n(into.begin(), n, 0);
    for (std::size_t i = 0; i < n;) {
      const std::uint64_t at = offset + i;
      if (at < kHeaderSize) {
        into[i++] = log_[static_cast<std::size_t>(at)];
      } else if (at < fillersEnd_) {
        // Each block: the word 4096 (00 10 00 00), then 4096 fillers.
        const std::uint64_t inBlock = (at - kHeaderSize) % kBlockSpan;
        if (inBlock == 1) {
          into[i] = 0x10;
        }
        i += static_cast<std::size_t>(std::min<std::uint64_t>(
            inBlock < 1 ? 1 - inBlock : kBlockSpan + 1 - inBlock, fillersEnd_ - at));
      } else {
        into[i++] = log_[static_cast<std::size_t>(at - fillersEnd_ + kHeaderSize)];
      }
    }
    return n;
  }

 private:
  static constexpr std::uint64_t kBlockSpan = 4 + 4096;
  const Bytes& log_;
  std::uint64_t fillersEnd_;
  std::uint64_t position_ = 0;
};

// Records past 5 GB of record offsets: the export's offsets go on in 64
// bits, where they wrapped at 2^32.
TEST(LargeOffsets, ExportOffsetsPastFourGibibytesDoNotWrap) {
  Rng rng(61);
  const Bytes log = fixture::Frame(RandomLog(rng, 2000, false));
  constexpr std::uint64_t kBlocks = 1220704;  // 4096 fillers each: 5,000,003,584
  MemoryInputFile plain(log);
  fixture::LineRecorder expected;
  ASSERT_EQ(ExportDataFile(plain, ExportFormat::Csv, expected), kExportComplete);
  ASSERT_GT(expected.lines.size(), 10u);

  FillerBlocksThenLog big(log, kBlocks);
  fixture::LineRecorder rows;
  EXPECT_EQ(ExportDataFile(big, ExportFormat::Csv, rows), kExportComplete);
  ASSERT_EQ(rows.lines.size(), expected.lines.size());
  // file,unit,offset,...: each offset the log's own, 5,000,003,584 on.
  for (std::size_t i = 1; i < rows.lines.size(); ++i) {
    const std::string& want = expected.lines[i];
    const std::size_t at = want.find(',', want.find(',') + 1) + 1;
    const std::size_t end = want.find(',', at);
    const std::uint64_t offset = std::stoull(want.substr(at, end - at)) + kBlocks * 4096;
    EXPECT_EQ(rows.lines[i], want.substr(0, at) + std::to_string(offset) + want.substr(end)) << i;
  }
}

// A file (found by fuzzing) where a part's walk and the walk before it
// come to the part's checkpoint at the same record start but standing
// otherwise apart: the walk before must go on through the part, not take
// the part's walk as its own, or the counts and the stop are another walk's.
constexpr std::string_view kMeetsOnStartOnly =
    "6712000003098a1f0c77e2400000000000000000003a00003e000000000000000000ffffffffff0000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000030000000000000000000002000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00"
    "0000000000000000000000000000000000000000000000000000000000100000e03678f5615cc967669394b60fa781"
    "b8"
    "fc04797900000000000000000000000000000000000000e7778dfd613f37b3b1924cbb6d7a290c9eb8beb79dc2fe61"
    "3f"
    "c861c784196cac10bc8533d7a7080c2de3451dff613fca49be5850d056338817761561462dc0187d57e32cc3148c9b"
    "93"
    "0093418eee6853e02e7619623f9eabba462ddd092555488c966a80929ae209d619623fb1846de8e5ee536b15eb14ee"
    "2a"
    "e229f8edfef14ac33f5f12cc8b181f4e37324cc18db94e9fa01a6201000009ea76da90cf40e89c3a78b0b1739df41a"
    "62"
    "3f62144c5ff80e853651888b64fa7d3539e002e61b623f316333e5e23a63d973245b000000000000000000e341b91e"
    "62"
    "3fd78c3dfbc859c2d88e027a0eb864e225d620623f8171dd9579198b908e01da833f454027d61c0dbe595a85d9ae6e"
    "2c"
    "088f00000000e2056d2a623fbbccfe002f7b28ecf161ed11560ce5808d2a61e4e355a52b623fb8468216fccc05ef5f"
    "96"
    "77ee9a09e31fca2c623fa55cfbd87696e4f62509249a29e64b792e623f5e0209ff5ba164ac121afbf2dc739d442f62"
    "3f"
    "dc8db704b81dd2e21db804b7235028a4e0300000000000000000000000000000000000000000000000000000000000"
    "00"
    "000000000000000000100000e0613faa40c6282a20000000000000000000000000005b000000000000000000005b00"
    "00"
    "000000000000000000000000";

TEST(SplitWalk, MeetsAPartOnlyWhereItStandsWhollyAlike) {
  Bytes file;
  for (std::size_t i = 0; i + 1 < kMeetsOnStartOnly.size(); i += 2) {
    file.push_back(static_cast<std::uint8_t>(
        std::stoi(std::string(kMeetsOnStartOnly.substr(i, 2)), nullptr, 16)));
  }
  MemoryInputFile whole(file);
  RecordWalker once(whole);
  RecordTally expected;
  const WalkEvent event = once.SkipRecords(&expected);
  MemoryInputFile shared(file);
  RecordTally tally;
  const SplitWalk split = SkipRecordsSplit(shared, &tally,
                                           {.threads = 4,
                                            .inlineParts = true,
                                            .minPart = 256,
                                            .warmUp = 96,
                                            .chainSpan = 128,
                                            .trialSpan = 64});
  EXPECT_GT(split.parts, 1u);
  EXPECT_EQ(split.event, event);
  EXPECT_EQ(split.step.offset, once.step().offset);
  EXPECT_EQ(split.step.code, once.step().code);
  EXPECT_EQ(tally.records, expected.records);
  EXPECT_EQ(tally.duress, expected.duress);
  EXPECT_EQ(tally.firstTime, expected.firstTime);
  EXPECT_EQ(tally.lastTime, expected.lastTime);
}

}  // namespace
}  // namespace trel
