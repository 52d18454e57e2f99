// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/record_walk.h"
#include "core/datafile/verifier.h"
#include "fixtures.h"
#include "reference/reference_walk.h"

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

// Runs the data-file verifier on files built in memory and compares the exact lines, message boxes
// and verdict with those expected. A file is a header followed by blocks, each led by a four-byte
// little-endian length word, and the verifier must read records across those words. The table
// cases go through Verify and then through a plain reference walk, which has to agree. The tests
// after the table step RecordWalker itself to see offsets, or call VerifyDataFile to cover opening
// by path. Tests share nothing but the constant strings.
const std::string kPath = "/up/4711/2003/0714090533.tmp";
// Built from kPath, so it has to stay below it: strings at namespace scope in one file are
// initialized in the order of their definitions.
const std::string kOpened = "Verify data from " + kPath;
// The 0 seconds hold because Verify passes the fake clock's own present time as the moment of
// entry.
const std::string kOk = "  File Verified ok - took 0 seconds";

// Runs the verifier on bytes in memory and returns the sink's events in the order they came; the
// verdict goes out through the pointer, which must not be null. Boxes are among the events, marked
// with "box: ", so one comparison covers both their text and their place between the lines.
std::vector<std::string> Verify(const Bytes& file, int* verdict) {
  MemoryInputFile input(file);
  test::FakeClock clock;
  fixture::RecordingSink sink;
  *verdict = VerifyOpenFile(input, kPath, clock.Now(), clock, sink);
  return sink.events;
}

// An extended 0xE304 record of `length` bytes in all (length from 21 on).
Bytes ConfigRecord(std::uint32_t length) {
  Bytes r = Rec(0xE304, 1, length);
  // The record's length rule adds 21 to a 16-bit count stored low byte first at offsets 19 and 20.
  // For 4094 bytes the count is 4073, or 0x0FE9, stored as E9 0F. A length below 21 would wrap the
  // unsigned subtraction.
  const std::uint32_t count = length - 21;
  r[19] = static_cast<std::uint8_t>(count);
  r[20] = static_cast<std::uint8_t>(count >> 8);
  return r;
}

// One row of the table: how to build the file, and all that the verifier must say about it.
struct VerifyCase {
  const char* label;
  // A plain function pointer, so the builders are lambdas without captures and the bytes are made
  // when the test runs, not when the table is set up.
  Bytes (*file)();
  // The complete list in order: an extra or missing line fails the case as surely as a wrong one.
  std::vector<std::string> events;
  int verdict;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the struct would be shown as raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.label; }

class VerifierLines : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifierLines, AreExactly) {
  const VerifyCase& c = GetParam();
  const Bytes file = c.file();
  // A value that no case expects, so a verdict left unset cannot pass for 0 or 2.
  int verdict = -1;
  EXPECT_EQ(Verify(file, &verdict), c.events);
  EXPECT_EQ(verdict, c.verdict);
  // The plain walk agrees on every crafted file.
  const reference::ReferenceOutcome ref = reference::ReferenceVerify(file, kPath);
  // The reference must have stayed within the file's bytes for its outcome to count as a
  // yardstick.
  EXPECT_FALSE(ref.readOutside);
  EXPECT_EQ(ref.events, c.events);
  EXPECT_EQ(ref.verdict, c.verdict);
}

// The plain form, which names no code. A 0xE1 code is reported with "Code=$E105", and an extended
// one with a lower-case prefix and upper-case digits, as in "$e30F"; the comparison is exact, so
// the case of the letters matters.
const std::string kBadCode = "  Bad code detected";

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// A log that merely stops in the middle of a record still verifies with 0; damage gives 2 and no
// success line.
INSTANTIATE_TEST_SUITE_P(
    Files, VerifierLines,
    ::testing::Values(
        VerifyCase{"SoundStatusRecords",
                   [] { return Frame(Repeat(Status(0x9D, 100), 40)); },
                   {kOpened, kOk},
                   0},
        VerifyCase{"OneFullBlockNoPadding",
                   [] { return Frame(Repeat(Status(0x80, 1), 11)); },
                   {kOpened, kOk},
                   0},
        VerifyCase{"HeaderOnly",
                   [] { return fixture::Header(); },
                   {kOpened, "  Error: No log data in file"},
                   2},
        VerifyCase{"FirstWordCutShort",
                   [] {
                     // Three of the word's four bytes: with no whole word to read, the file counts
                     // as having no log data, just like a bare header.
                     return Cat({fixture::Header(), {231, 0, 0}});
                   },
                   {kOpened, "  Error: No log data in file"},
                   2},
        VerifyCase{
            "WordButNoData", [] { return FileBuilder().Word(231).Build(); }, {kOpened, kOk}, 0},
        VerifyCase{"HeaderWord5000",
                   [] { return FileBuilder().Word(5000).Data(Repeat({0x01}, 50)).Build(); },
                   {kOpened, "  BlockError (header)Block larger than buffer (5000)"},
                   2},
        VerifyCase{"HeaderWordAllOnes",
                   [] { return FileBuilder().Word(0xFFFFFFFF).Build(); },
                   {kOpened, "  BlockError (header)Block larger than buffer (4294967295)"},
                   2},
        VerifyCase{"HeaderWord4096Accepted",
                   [] { return FileBuilder().Word(4096).Data(Bytes(4096, 0)).Build(); },
                   {kOpened, kOk},
                   0},
        VerifyCase{"SecondWordTooLargeInFirstCycle",
                   [] {
                     // Eleven records of 21 bytes fill the 231-byte block, so the next word is
                     // already within the first buffer of 4096 bytes. It is checked before any
                     // record has been counted, hence offset [0]. 4097 is one more than the
                     // largest length accepted.
                     return FileBuilder()
                         .Block(Repeat(Status(0x9D, 0), 11))
                         .Word(4097)
                         .Data(Repeat(Status(0x9D, 0), 5))
                         .Build();
                   },
                   {kOpened, "box: BlockError\r\nBlock larger than buffer ([0]:4097)"},
                   2},
        // The first cycle holds exactly the first block; the faulty word
        // enters in the second, after one 20-byte record.
        VerifyCase{"LaterWordMetInItsCycle",
                   [] {
                     // 20 + 4076 = 4096 bytes fill the buffer exactly, so the word 5000 can come
                     // in only after the first record has made room. The box therefore gives 20.
                     return FileBuilder()
                         .Word(4096)
                         .Data(Cat({Rec(0xE400, 0, 20), Bytes(4076, 0)}))
                         .Word(5000)
                         .Data(Bytes(100, 0))
                         .Build();
                   },
                   {kOpened, "box: BlockError\r\nBlock larger than buffer ([20]:5000)"},
                   2},
        // The duress receipt number is not counted in the record offset.
        VerifyCase{"LaterWordOffsetAfterDuress",
                   [] {
                     // The event record takes 28 bytes in the file, and 28 + 4068 = 4096. Its last
                     // four are the receipt number, so the offset in the box is 24.
                     return FileBuilder()
                         .Word(4096)
                         .Data(Cat({EventRec(0xE003, 0, 2, 99), Bytes(4068, 0)}))
                         .Word(4097)
                         .Data(Bytes(100, 0))
                         .Build();
                   },
                   {kOpened, "box: BlockError\r\nBlock larger than buffer ([24]:4097)"},
                   2},
        VerifyCase{"EventIndex53",
                   [] {
                     // The low byte picks the table entry by halving: 0x6A >> 1 is 53, while 0x69,
                     // the highest event code the random logs use, gives 52.
                     return Frame(Cat({Status(0x9D, 0), Rec(0xE06A, 0, 30)}));
                   },
                   {kOpened, kBadCode},
                   2},
        VerifyCase{"E1Code",
                   [] { return Frame(Rec(0xE105, 0, 30)); },
                   {kOpened, "  Bad code detected - Code=$E105"},
                   2},
        VerifyCase{"ExtNotInUse",
                   [] { return Frame(Rec(0xE30F, 0, 30)); },
                   {kOpened, "  Bad code detected - $e30F"},
                   2},
        VerifyCase{"ExtLengthWrapsToZero",
                   [] {
                     // The count 0xFFEB is 65515, and 65515 + 21 = 65536, which is 0 in 16 bits. A
                     // length of 0 would never move the walk on, so it has to end as a bad code.
                     Bytes r = Rec(0xE304, 0, 30);
                     r[19] = 0xEB;
                     r[20] = 0xFF;
                     return Frame(r);
                   },
                   {kOpened, "  Bad code detected - $e304"},
                   2},
        VerifyCase{"TkIndex11", [] { return Frame(Rec(0xE216, 0, 30)); }, {kOpened, kBadCode}, 2},
        VerifyCase{
            "TkComputedWithoutLength", [] { return Frame(Rec(0xE227, 0, 30)); }, {kOpened}, 2},
        VerifyCase{"OneByte7F",
                   [] {
                     // Zero bytes are fillers of one byte each; the walk steps over five of them
                     // and then meets 0x7F as a code.
                     return Frame(Cat({Bytes(5, 0), {0x7F}}));
                   },
                   {kOpened, kBadCode},
                   2},
        VerifyCase{"OneByteAC", [] { return Frame(Rec(0xAC, 0, 21)); }, {kOpened, kBadCode}, 2},
        VerifyCase{
            "HighCodeEA00", [] { return Frame(Rec(0xEA00, 0, 20)); }, {kOpened, kBadCode}, 2},
        // Every family measured; the 0x11 fill would be a bad code if any
        // length were off by one.
        VerifyCase{"EveryFamilyMeasured",
                   [] {
                     // The odd event codes (0xE003, 0xE061, 0xE215) carry a receipt number as
                     // their last argument, four more bytes that must be stepped over. The fillers
                     // and the closing 0xAB record show that the walk is still in step at the end.
                     return Frame(Cat({Status(0x80, 1), EventRec(0xE002, 2, 2),
                                       EventRec(0xE003, 3, 2, 7), EventRec(0xE061, 4, 538, 8),
                                       EventRec(0xE214, 5, 2), EventRec(0xE215, 6, 2, 9),
                                       Rec(0xE220, 7, 16), Rec(0xE224, 8, 25), Rec(0xE2FE, 9, 16),
                                       Rec(0xE300, 10, 15), ConfigRecord(60), Rec(0xE3D8, 11, 23),
                                       Rec(0xE9FF, 12, 20), Bytes(3, 0), Status(0xAB, 13)}));
                   },
                   {kOpened, kOk},
                   0},
        VerifyCase{"NoRuleLengthEndsWell",
                   [] {
                     // No length can be worked out for 0xE360, and the walk ends there with
                     // success although bytes follow. Compare 0xE227 above, which also has no
                     // length but gives verdict 2 without any closing line.
                     return Frame(Cat({Status(0x9D, 0), Rec(0xE360, 0, 30), {0x01, 0x01}}));
                   },
                   {kOpened, kOk},
                   0},
        VerifyCase{
            "LastRecordCutShort",
            [] {
              // The word promises 231 bytes but only 24 follow: a whole record of 21 and the first
              // three bytes of another.
              return FileBuilder().Word(231).Data(Cat({Status(0x9D, 0), {0x9D, 1, 2}})).Build();
            },
            {kOpened, kOk},
            0},
        VerifyCase{"CutInItsCode",
                   [] {
                     // 0xE1 starts a two-byte code that would be bad if complete, as in E1Code;
                     // with its second byte missing it is not judged.
                     return FileBuilder().Word(231).Data(Cat({Status(0x9D, 0), {0xE1}})).Build();
                   },
                   {kOpened, kOk},
                   0},
        VerifyCase{"CutInTheBytesItsRuleReads",
                   [] {
                     // The length of 0xE304 depends on bytes 19 and 20, and only seven bytes of
                     // the record are there, so the rule cannot be applied.
                     return FileBuilder()
                         .Word(231)
                         .Data(Cat({Status(0x9D, 0), Bytes{0xE3, 0x04, 0, 0, 0, 0, 0xFF}}))
                         .Build();
                   },
                   {kOpened, kOk},
                   0},
        // A two-byte code and a timestamp split by a word read as if the
        // word were not there.
        VerifyCase{"CodeSplitByWord",
                   [] {
                     // 0xE0 ends one block and 0x02 begins the next, giving code 0xE002. With four
                     // timestamp bytes and 18 more the record is 24 bytes long, and the walk goes
                     // on to the status record and the 0x7F behind it.
                     return FileBuilder()
                         .Block(Cat({Status(0x9D, 0), {0xE0}}))
                         .Block(
                             Cat({Bytes{0x02, 1, 2}, Bytes{3, 4}, Bytes(16, 0x11), {0x11, 0x11}}))
                         .Block(Cat({Status(0x9D, 0), {0x7F}}))
                         .Build();
                   },
                   {kOpened, kBadCode},
                   2},
        // Fewer than 4 bytes where a word would stand: they are record data.
        VerifyCase{"WordCutByTheEndOfFileIsData",
                   [] {
                     return FileBuilder().Block(Status(0x9D, 0)).Data({0x7F, 0, 0}).Build();
                   },
                   {kOpened, kBadCode},
                   2},
        VerifyCase{"WordCutAfterAFullBufferIsData",
                   [] {
                     return FileBuilder().Word(4096).Data(Bytes(4096, 0)).Data({0x7F, 0}).Build();
                   },
                   {kOpened, kBadCode},
                   2},
        VerifyCase{"ZeroWordsAreEmptyBlocks",
                   [] {
                     // The 0x7F stands in the last block, so the expected bad code proves that the
                     // walk got past the empty blocks, both the three at the start and the one
                     // between records.
                     return FileBuilder()
                         .Word(0)
                         .Word(0)
                         .Word(0)
                         .Block(Status(0x9D, 0))
                         .Word(0)
                         .Block({0x7F})
                         .Build();
                   },
                   {kOpened, kBadCode},
                   2},
        VerifyCase{"OnlyZeroBytes",
                   [] {
                     // Read as 5000 words of 0, so there is no record data at all; unlike a
                     // missing first word, this counts as sound.
                     return Cat({fixture::Header(), Bytes(20000, 0)});
                   },
                   {kOpened, kOk},
                   0},
        VerifyCase{"OnlyE0Bytes",
                   [] {
                     // The first four bytes make the word 0xE0E0E0E0, which is 3772834016.
                     return Cat({fixture::Header(), Bytes(3000, 0xE0)});
                   },
                   {kOpened, "  BlockError (header)Block larger than buffer (3772834016)"},
                   2},
        // A record that ends right where a partly buffered word begins: the
        // word is found in its place in the next cycle.
        VerifyCase{"RecordEndsAtPartlyBufferedWord",
                   [] {
                     // After 4094 record bytes the 4096-byte buffer has room for just two bytes of
                     // the next word. The 0x7F is reported only if the word is put together
                     // correctly once the rest has been read.
                     return FileBuilder()
                         .Word(4094)
                         .Data(ConfigRecord(4094))
                         .Block(Cat({Status(0x9D, 0), {0x7F}}))
                         .Build();
                   },
                   {kOpened, kBadCode},
                   2},
        // A record that runs into a partly buffered word has run past the
        // buffered data: the walk ends well and never reads the word as data.
        VerifyCase{"RecordRunsIntoPartlyBufferedWord",
                   [] {
                     // One byte longer than its block: the last byte lies behind the next word.
                     // The 0x7F after it is not reported, since the walk has already ended.
                     const Bytes record = ConfigRecord(4095);
                     return FileBuilder()
                         .Word(4094)
                         .Data(Bytes(record.begin(), record.begin() + 4094))
                         .Block(Cat({Bytes(record.begin() + 4094, record.end()), {0x7F}}))
                         .Build();
                   },
                   {kOpened, kOk},
                   0}),
    [](const auto& info) { return std::string(info.param.label); });

// Event records with a duress receipt number, every third record, over
// some 30 000 bytes: the words behind them are found in their places.
TEST(Verifier, DuressNumbersDoNotShiftTheWords) {
  // Two records of 21 bytes and one of 28 make 70 bytes per round, so the loop stops at 30002
  // bytes with 428 duress records. Their numbers add up to 1712 bytes that record offsets leave
  // out but file positions must include.
  Bytes log;
  std::uint32_t i = 0;
  while (log.size() < 30000) {
    const Bytes r = (i % 3 == 2) ? EventRec(0xE003, i, 2, i) : Status(0x9C, i);
    log.insert(log.end(), r.begin(), r.end());
    ++i;
  }
  int verdict = -1;
  EXPECT_EQ(Verify(Frame(log), &verdict), (std::vector<std::string>{kOpened, kOk}));
  EXPECT_EQ(verdict, 0);
}

// Offsets count record bytes only, leaving out block words and receipt numbers: the 0xE003 record
// takes 28 bytes, yet the next one stands at 24 + 24 = 48. The status record's 21 bytes lead to
// 69. Passing true makes the walker report fillers singly, at 69 and 70.
TEST(Verifier, WalksRecordsAtTheirOffsets) {
  const Bytes file = Frame(Cat({EventRec(0xE002, 0, 2), EventRec(0xE003, 0, 2, 5), Status(0x9D, 0),
                                Bytes{0, 0}, Rec(0xE400, 0, 20)}),
                           30);
  MemoryInputFile input(file);
  RecordWalker walker(input, true);
  std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;
  std::optional<std::uint32_t> duress;
  WalkEvent event;
  while ((event = walker.Next()) == WalkEvent::Record) {
    seen.emplace_back(walker.step().offset, walker.step().code);
    if (walker.step().duress) {
      duress = walker.step().duress;
    }
  }
  EXPECT_EQ(event, WalkEvent::End);
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected = {
      {0, 0xE002}, {24, 0xE003}, {48, 0x9D}, {69, 0}, {70, 0}, {71, 0xE400}};
  // Must stop the test when there are too few records, because the next line takes an iterator six
  // places in. Records after the sixth are not compared.
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 6), expected);
  EXPECT_EQ(duress, 5u);
}

// A path that the file system does not hold counts as sound, and the success line comes without
// the opening line before it.
TEST(Verifier, MissingFileGivesOnlyTheSuccessLine) {
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  fixture::RecordingSink sink;
  EXPECT_EQ(VerifyDataFile(kPath, fs, clock, sink), kVerifySound);
  EXPECT_EQ(sink.events, std::vector<std::string>{kOk});
}

// Unlike a missing file, one that exists but cannot be read throws, and the sink must still be
// empty then.
TEST(Verifier, UnreadableFileRaisesBeforeAnyLine) {
  test::MemoryFileSystem fs;
  fs.unreadable.insert(kPath);
  test::FakeClock clock;
  fixture::RecordingSink sink;
  EXPECT_THROW(VerifyDataFile(kPath, fs, clock, sink), PlatformError);
  EXPECT_TRUE(sink.events.empty());
}

TEST(Verifier, OpensThroughTheFileSystem) {
  test::MemoryFileSystem fs;
  fs.files[kPath] = Frame(Rec(0xE105, 0, 30));
  test::FakeClock clock;
  fixture::RecordingSink sink;
  EXPECT_EQ(VerifyDataFile(kPath, fs, clock, sink), kVerifyDamaged);
  EXPECT_EQ(sink.events, (std::vector<std::string>{kOpened, "  Bad code detected - Code=$E105"}));
}

TEST(Verifier, SuccessLineCountsWholeSecondsSinceEntry) {
  const Bytes file = Frame(Status(0x9D, 0));
  test::FakeClock clock;
  fixture::RecordingSink sink;
  MemoryInputFile input(file);
  // Clock values are in days, so seconds are divided by 86400. 3.97 seconds must show as 3: the
  // fraction is dropped, where rounding would give 4.
  const double entry = clock.Now() - 3.97 / 86400.0;
  EXPECT_EQ(VerifyOpenFile(input, kPath, entry, clock, sink), kVerifySound);
  EXPECT_EQ(sink.events.back(), "  File Verified ok - took 3 seconds");
}

}  // namespace
}  // namespace trel
