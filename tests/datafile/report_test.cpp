// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/report.h"
#include "fixtures.h"

namespace trel {
namespace {

using fixture::Bytes;
using fixture::Cat;
using fixture::EventRec;
using fixture::FileBuilder;
using fixture::Frame;
using fixture::Rec;
using fixture::Repeat;
using fixture::Status;

// Runs the report over small built files and compares what reaches the sink, line for line, with
// the expected text. The table of cases goes through Report(), which gives back the sink's events
// and the result code; each expected list opens with the hyphen line, and the result is 0, or 2
// after a block error. The tests after the table cover a log of many blocks, the structured
// records that WalkReport hands to a handler, and a read that fails midway.
const std::string kHyphens(40, '-');
// What a line shows between the code's colon and the record's name when the timestamp is 0; the
// spaces at both ends are part of the match.
const std::string kEpoch = "   00:00:00 01/01/1970 ";

// `result` must point to an int, as it is written without a check.
std::vector<std::string> Report(const Bytes& file, int* result) {
  MemoryInputFile input(file);
  fixture::RecordingSink sink;
  *result = ReportDataFile(input, sink);
  return sink.events;
}

// 502 empty blocks, then a block of 37 bytes whose record runs 2 bytes past
// it, and 3 bytes of the next word: the whole first read of 2048 bytes. The
// words of 0 take no room, so the buffer is read on and the record is read
// whole across the next word, as is the one after it.
Bytes RecordIntoPartlyBufferedWord() {
  FileBuilder b;
  // The first word takes the header's place and is not part of the first read. Behind it come 501
  // * 4 bytes of empty words, 4 for the word 37, 37 of data and 3 of the word 100: 2048 in all.
  b.Word(0);
  for (int i = 0; i < 501; ++i) {
    b.Word(0);
  }
  // 22 fixed bytes and a payload of 17. The first 37 go into one block and the last 2 open the
  // next, which a status record of 21 bytes and 77 zeros fill up to 100.
  const Bytes record = EventRec(0xE036, 0, 17);  // 39 bytes
  return b.Word(37)
      .Data(Bytes(record.begin(), record.begin() + 37))
      .Word(100)
      .Data(Cat({Bytes(record.begin() + 37, record.end()), Status(0x80, 0), Bytes(77, 0)}))
      .Build();
}

// `file` is a plain function pointer, so the lambdas in the table must not capture; the bytes are
// built when the test runs.
struct ReportCase {
  const char* label;
  Bytes (*file)();
  std::vector<std::string> events;
  int result;
};

// GoogleTest calls this to show a parameter; without it a failure would dump the struct's raw
// bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.label; }

class ReportLines : public ::testing::TestWithParam<ReportCase> {};

// The events must be compared first, since that call sets `result`. The starting -1 matches no
// case, so a result left unset fails.
TEST_P(ReportLines, AreExactly) {
  const ReportCase& c = GetParam();
  int result = -1;
  EXPECT_EQ(Report(c.file(), &result), c.events);
  EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReportLines,
    ::testing::Values(
        ReportCase{"HeaderOnly", [] { return fixture::Header(); }, {kHyphens}, 0},
        ReportCase{"OnlyZeroBlocks", [] { return Frame(Bytes(700, 0)); }, {kHyphens}, 0},
        ReportCase{"EventThenOffset24",
                   [] {
                     return Frame(Cat({EventRec(0xE002, 0, 2), Status(0x80, 0)}));
                   },
                   {kHyphens, "[0] E002:" + kEpoch + "Speeding start",
                    "[24] 0080:" + kEpoch + "Old buf rec"},
                   0},
        ReportCase{"DuressBoxBeforeItsLine",
                   [] {
                     return Frame(Cat({EventRec(0xE003, 0, 2, 123456), Status(0x80, 0)}));
                   },
                   {kHyphens, "box: Duress recept number:123456",
                    "[0] E003:" + kEpoch + "Speeding start", "[24] 0080:" + kEpoch + "Old buf rec"},
                   0},
        ReportCase{
            "StatusLineWithoutOffset",
            [] {
              return Frame(Cat({Bytes{0}, Status(0x9D, 3661, {0x01, 0x02, 0x03, 0xFF})}));
            },
            {kHyphens, "009D:   01:01:01 01/01/1970 DigIn:01 DigOut:02 DigInLtch:03 Anthr:FF"},
            0},
        ReportCase{"CrossingShowsFourBytes",
                   [] {
                     Bytes crossing = EventRec(0xE03A, 0, 2);
                     crossing[22] = 12;
                     crossing[23] = 34;
                     return Frame(Cat({crossing, Status(0x80, 0xCD)}));
                   },
                   {kHyphens, "[0] E03A:" + kEpoch + "State boarder crossing12  34 80  CD",
                    "[24] 0080:   00:03:25 01/01/1970 Old buf rec"},
                   0},
        ReportCase{
            "TkTableRecord",
            [] {
              return Frame(Cat({EventRec(0xE202, 0, 4), Status(0x80, 0)}));
            },
            {kHyphens, "[0] E202:" + kEpoch + "Connection", "[26] 0080:" + kEpoch + "Old buf rec"},
            0},
        // An extended record is not decoded: the next line reads its
        // timestamp's first byte as a code.
        ReportCase{"ExtendedDontKnow",
                   [] {
                     return Frame({0xE3, 0x04, 0x80, 1, 0, 0, 0});
                   },
                   {kHyphens, "[0] E304: Dont know", "[2] 0080:   00:00:01 01/01/1970 Old buf rec"},
                   0},
        ReportCase{"OneByteDontKnow",
                   [] {
                     return Frame({0x01, 0xAC});
                   },
                   {kHyphens, "[0] 0001: Dont know", "[1] 00AC: Dont know"},
                   0},
        ReportCase{"ShortRecordDontKnow",
                   [] {
                     return Frame({0xE4, 0x00});
                   },
                   {kHyphens, "[0] E400: Dont know"},
                   0},
        // A bad event index resumes 3 bytes after the record's start.
        ReportCase{"EventIndex53",
                   [] {
                     return Frame(Cat({Bytes{0xE0, 0x6A, 0x00}, Status(0x80, 0)}));
                   },
                   {kHyphens, "[0] E06A:   09:06:08 01/01/1970 Bad code",
                    "[3] 0080:" + kEpoch + "Old buf rec"},
                   0},
        ReportCase{"TkIndex11",
                   [] {
                     return Frame({0xE2, 0x16});
                   },
                   {kHyphens, "[0] E216:" + kEpoch + "Bad code"},
                   0},
        ReportCase{"TkComputedIsBad",
                   [] {
                     return Frame({0xE2, 0x20});
                   },
                   {kHyphens, "[0] E220:" + kEpoch + "Bad code"},
                   0},
        ReportCase{"HeaderWord3000",
                   [] { return FileBuilder().Word(3000).Data(Bytes(3000, 0)).Build(); },
                   {kHyphens, "box: BlockError (header)\r\nBlock larger than buffer (3000)"},
                   2},
        ReportCase{"Word2048Taken",
                   [] {
                     return FileBuilder()
                         .Block(Cat({Status(0x80, 0), Bytes(2027, 0)}))
                         .Block(Status(0x81, 0))
                         .Build();
                   },
                   {kHyphens, "[0] 0080:" + kEpoch + "Old buf rec",
                    "[2048] 0081:" + kEpoch + "Old buf rec"},
                   0},
        ReportCase{
            "Word2049InFirstPass",
            [] {
              return FileBuilder().Block(Status(0x80, 0)).Word(2049).Data(Bytes(30, 0)).Build();
            },
            {kHyphens, "box: BlockError\r\nBlock larger than buffer ([0]:2049)"},
            2},
        // The faulty word enters with the second pass; the duress box of
        // the first record came before it.
        ReportCase{
            "DuressThenLaterBlockError",
            [] {
              return FileBuilder()
                  .Word(2048)
                  .Data(Cat({EventRec(0xE003, 0, 2, 7), Bytes(2020, 0)}))
                  .Word(2049)
                  .Data(Bytes(30, 0))
                  .Build();
            },
            {kHyphens, "box: Duress recept number:7", "[0] E003:" + kEpoch + "Speeding start",
             "box: BlockError\r\nBlock larger than buffer ([24]:2049)"},
            2},
        // Fillers that fill the buffer: the faulty word behind them is met
        // after four of them, one pass each.
        ReportCase{"WordBehindAFullBufferOfFillers",
                   [] { return FileBuilder().Word(2048).Data(Bytes(2048, 0)).Word(2049).Build(); },
                   {kHyphens, "box: BlockError\r\nBlock larger than buffer ([4]:2049)"},
                   2},
        // A record cut by the end of the file reads its fixed fields from
        // what the earlier pass left in the buffer.
        ReportCase{
            "CutRecordReadsLeftovers",
            [] {
              return FileBuilder()
                  .Word(100)
                  .Data(Cat({Status(0x9D, 0x11223344, {1, 2, 3, 4}), {0x9D, 0x05}}))
                  .Build();
            },
            {kHyphens, "009D:   00:20:20 10/02/1979 DigIn:01 DigOut:02 DigInLtch:03 Anthr:04",
             "009D:   00:19:17 10/02/1979 DigIn:01 DigOut:02 DigInLtch:03 Anthr:04"},
            0},
        ReportCase{
            "CutRecordAtStartReadsZeros",
            [] {
              return FileBuilder().Word(100).Data({0x9D, 0x05}).Build();
            },
            {kHyphens, "009D:   00:00:05 01/01/1970 DigIn:00 DigOut:00 DigInLtch:00 Anthr:00"},
            0},
        ReportCase{"EmptyBlocksBeforeARecordTakeNoRoom",
                   RecordIntoPartlyBufferedWord,
                   {kHyphens, "[0] E036:" + kEpoch + "Log in prompt - valid",
                    "[39] 0080:" + kEpoch + "Old buf rec"},
                   0}),
    [](const auto& info) { return std::string(info.param.label); });

// Every third record carries a duress receipt number; over many blocks the
// words are still found in their places, so no line is off its record.
TEST(Report, DuressNumbersDoNotShiftTheWords) {
  Bytes log;
  std::uint32_t expectedLines = 0;
  for (std::uint32_t i = 0; log.size() < 9000; ++i) {
    // Records of 21, 21 and 28 bytes repeat, so receipt numbers turn up at ever new places
    // relative to the length words.
    const Bytes r = (i % 3 == 2) ? EventRec(0xE003, i, 2, i) : Status(0x80, i);
    log.insert(log.end(), r.begin(), r.end());
    ++expectedLines;
  }
  int result = -1;
  const std::vector<std::string> events = Report(Frame(log), &result);
  EXPECT_EQ(result, 0);
  std::uint32_t lines = 0;
  for (const std::string& e : events) {
    // Boxes and the hyphen line belong to no record and are left out of the count.
    if (e.rfind("box: ", 0) == 0 || e == kHyphens) {
      continue;
    }
    ++lines;
    EXPECT_TRUE(e.find("Old buf rec") != std::string::npos ||
                e.find("Speeding start") != std::string::npos)
        << e;
  }
  // The text check alone would miss a record that was skipped or printed twice.
  EXPECT_EQ(lines, expectedLines);
}

TEST(Report, WalkGivesStructuredRecords) {
  struct Collect : ReportHandler {
    std::vector<ReportRecord> records;
    std::vector<std::string> messages;
    void OnRecord(const ReportRecord& r) override { records.push_back(r); }
    void OnMessage(std::string_view t) override { messages.emplace_back(t); }
  } collect;
  // 0xE013 is row 9 with a payload of 15, so the status record starts at 22 + 15 = 37; the receipt
  // number 42 is not counted.
  const Bytes file = Frame(Cat({EventRec(0xE013, 77, 15, 42), Status(0x9C, 5, {9, 8, 7, 6})}));
  MemoryInputFile input(file);
  EXPECT_EQ(WalkReport(input, collect), kReportComplete);
  // An assertion, not an expectation, because the lines below index both records.
  ASSERT_EQ(collect.records.size(), 2u);
  EXPECT_EQ(collect.records[0].kind, ReportLineKind::Event);
  EXPECT_EQ(collect.records[0].name, "Log in Good with odometer");
  EXPECT_EQ(collect.records[0].duress, 42u);
  EXPECT_EQ(collect.records[0].timestamp, 77u);
  EXPECT_EQ(collect.records[1].offset, 37u);
  EXPECT_EQ(collect.records[1].fields, (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
  // The handler gets the bare text; the \"box: \" seen in the sink's events is not part of it.
  EXPECT_EQ(collect.messages, std::vector<std::string>{"Duress recept number:42"});
}

// A file whose second read fails: the lines of the part read before it
// still reach the sink, and the error goes on to the caller.
TEST(Report, LinesBeforeAReadErrorStillArrive) {
  const Bytes file = fixture::ManyOldStatusRecords();  // the input reads it in place
  fixture::FailsAfterReads input(file, 2);
  fixture::RecordingSink sink;
  EXPECT_THROW(ReportDataFile(input, sink), PlatformError);
  ASSERT_GT(sink.events.size(), 1000u);
  EXPECT_EQ(sink.events[1], "[0] 0080:" + kEpoch + "Old buf rec");
}

}  // namespace
}  // namespace trel
