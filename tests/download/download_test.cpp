// SPDX-License-Identifier: MIT
#include "core/download/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download/rig.h"

namespace trel {
namespace {

using testing::Bytes;
using testing::DumpLine;
using testing::DumpOf;
using testing::Framed;
using testing::kBase;
using testing::Rig;
using testing::StatusLog;

// Runs whole downloads tick by tick against a scripted unit and pins the order of commands,
// replies and messages, the state after given ticks and the bytes of the file. The states run from
// the set-up commands through stats (3), identifier (5), file creation (7) and transfer (8) to
// verification and the question (9); failures and Cancel leave early for closing. Quiet on the
// line is what moves several of them on, so many tests count silent ticks. This first test holds
// the full transcript of a good run, and the later ones each change one reply, one setting or one
// moment.
TEST(DownloadTranscript, WholeDownloadAnsweredYes) {
  Rig rig;
  const Bytes log = StatusLog(15);  // 315 bytes: two blocks, 20 lines
  rig.ScriptUnit(log);
  rig.download.Start();
  rig.RunToEnd();

  // Two seconds later than kBase: the clock starts at 09:05:33 and moves 100 ms with each tick,
  // and the file is named only after the stats and the identifier have been read.
  const std::string base = "/opt/trel/UploadData/4711/2003/0714090535";
  // All three set-up commands go out before the first reply is read, so their echoes come
  // together, ahead of the three OKs.
  std::vector<std::string> expected = {
      "com > @o 0",
      "com > @om 0",
      "com > .d d msk 0",
      "com < OK",
      "com < OK",
      "com < OK",
      "act Getting download stats.",
      "com > @ls",
      "com < Bytes: 315, Recs : 15",
      "act   Bytes to Grab: 315",
      "act   Estimated time: 0 minutes 0 seconds",
      "act Getting Trel ID",
      "com > .cd 1 ta",
      "com < 4711 TA",
      "act   Unit ID:4711",
      "act Getting log data",
      "act   Writing data to:" + base,
      "com > @ld",
  };
  // Gives 19 lines of 16 bytes and a last one of 11, each starting with its offset in the log.
  for (std::size_t i = 0; i < log.size(); i += 16) {
    const Bytes line(log.begin() + static_cast<std::ptrdiff_t>(i),
                     log.begin() + static_cast<std::ptrdiff_t>(std::min(log.size(), i + 16)));
    expected.push_back("com < " +
                       DumpLine(static_cast<std::uint16_t>(i), line, " ................"));
  }
  // The empty line ends the page, but the transfer is over only after a long silence of about four
  // seconds, which makes up most of the five reported. The lone CR after the clear command is what
  // the unit's "Cleared" is read after.
  const std::vector<std::string> tail = {
      "com < ",
      "act   Recieved 315 in 0 minutes 5 seconds",
      "act Verify data from " + base + ".tmp",
      "act   File Verified ok - took 0 seconds",
      "ask Clear Trel Data",
      "com > @c1",
      "act TREL001 data cleared",
      "com > ",
      "com < Cleared",
      "act Closing comms port",
  };
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(rig.view.transcript, expected);

  EXPECT_EQ(rig.serial.writes,
            (std::vector<std::string>{"@o 0\r", "@om 0\r", ".d d msk 0\r", "@ls\r", ".cd 1 ta\r",
                                      "@ld\r", "@c1\r", "\r"}));
  EXPECT_EQ(rig.serial.closeCount, 1);
  EXPECT_EQ(rig.view.finished, 1);
  EXPECT_EQ(rig.view.progressMax, 315u);
  EXPECT_EQ(rig.view.progressPosition, 315u);
  EXPECT_FALSE(rig.download.Running());
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
  EXPECT_EQ(rig.download.smState, 0);

  ASSERT_EQ(rig.fs.files.size(), 1u);
  const Bytes& file = rig.fs.files.at(base + ".dat");
  ASSERT_EQ(file.size(), kHeaderSize + Framed(log).size());
  // The unit ID opens the file as four bytes, lowest first: 4711 is 0x1267.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x67, 0x12, 0, 0}));  // 4711
  EXPECT_EQ(Bytes(file.begin() + kHeaderSize, file.end()), Framed(log));
  EXPECT_EQ(rig.fs.openFiles, 0);
}

// The first tick sends the set-up commands and enters state 1. Eight silent ticks are not enough
// to leave it, and the bytes that then arrive start the count again. So ten more ticks still
// change nothing, although there have been 18 by then, and the eleventh ends the wait.
TEST(DownloadTicks, QuietNeedsElevenSilentWorkingTicks) {
  Rig rig;  // a unit that answers nothing
  rig.download.Start();
  rig.Tick();
  ASSERT_EQ(rig.download.smState, 1);
  for (int i = 1; i <= 8; ++i) {
    rig.Tick();
  }
  rig.Receive("no line end");  // a byte is traffic, line or not
  for (int i = 1; i <= 10; ++i) {
    rig.Tick();
    ASSERT_EQ(rig.download.smState, 1) << "quiet after " << i << " silent ticks";
  }
  rig.Tick();
  EXPECT_EQ(rig.download.smState, 2);
}

// The wait for a dump is longer than the other quiet waits: 40 ticks keep state 8 and the 41st
// ends it. At 100 ms a tick that is a little over 4 seconds, reported as 4. An empty dump is not
// an abort; the mismatch with the announced 315 bytes is reported instead.
TEST(DownloadTicks, LongQuietAfterLdWithNoLineCompletesEmpty) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.replies["@ld\r"] = "";
  rig.download.Start();
  rig.TickUntilState(8);
  for (int i = 1; i <= 40; ++i) {
    rig.Tick();
    ASSERT_EQ(rig.download.smState, 8) << "long quiet after " << i << " ticks";
  }
  rig.Tick();
  EXPECT_EQ(rig.download.smState, 9);
  rig.Tick();
  const std::vector<std::string>& a = rig.view.activity;
  const auto it = std::find(a.begin(), a.end(), "  Recieved 0 in 0 minutes 4 seconds");
  ASSERT_NE(it, a.end());
  // Two more lines must follow the one found before it[1] and it[2] may be read.
  ASSERT_GE(a.end() - it, 3);
  EXPECT_EQ(it[1], "  MISSMATCH between expected bytes, and actual bytes:");
  EXPECT_EQ(it[2], "    Expected: 315 Recieved:0");
  // With no data there is no block either, so the file is the header alone.
  EXPECT_EQ(rig.fs.files.begin()->second.size(), kHeaderSize);
}

// A page ends with an empty line, so silence after a data line means that the dump was cut off.
// The download then sends a CR on each of two ticks in a row, with nothing between them and "@ld",
// and closes. The partial file keeps its .tmp name and is not verified.
TEST(DownloadTicks, SilenceInsideAPageAbortsWithTwoLoneCrsOneTickApart) {
  Rig rig;
  const Bytes log = StatusLog(15);
  rig.ScriptUnit(log);
  // Lines 0000 to 0120, no empty line after them.
  rig.replies["@ld\r"] = DumpOf(Bytes(log.begin(), log.begin() + 19 * 16), false);
  rig.download.Start();
  rig.RunToEnd();

  ASSERT_GE(rig.serial.writes.size(), 2u);
  const std::size_t n = rig.serial.writes.size();
  EXPECT_EQ(rig.serial.writes[n - 2], "\r");
  EXPECT_EQ(rig.serial.writes[n - 1], "\r");
  EXPECT_EQ(rig.writeTicks[n - 1] - rig.writeTicks[n - 2], 1);
  EXPECT_EQ(rig.serial.writes[n - 3], "@ld\r");
  const std::vector<std::string>& a = rig.view.activity;
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[a.size() - 2], "  Error in data stream aborting");
  EXPECT_EQ(a.back(), "Closing comms port");
  EXPECT_FALSE(rig.Said("Verify data from " + rig.download.uploadBase + ".tmp"));
  ASSERT_EQ(rig.fs.files.size(), 1u);
  EXPECT_EQ(rig.fs.files.begin()->first, rig.download.uploadBase + ".tmp");
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

// ReadReply hands over at most 80 bytes, so the long line arrives in two pieces. The first holds
// the address and all 16 data bytes and is accepted. The rest comes as a line of its own that is
// no dump line, and that aborts the transfer before the good dump behind it is read.
TEST(DownloadTicks, UnitLineLongerThan80BytesAbortsOnItsSecondPiece) {
  Rig rig;
  const Bytes log = StatusLog(15);
  rig.ScriptUnit(log);
  const Bytes first(log.begin(), log.begin() + 16);
  rig.replies["@ld\r"] = DumpLine(0, first, std::string(46, '.')) + "\r\n" + DumpOf(log);
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_EQ(rig.download.bytesReceived, 16u) << "the first 80 bytes are a good line";
  EXPECT_TRUE(rig.Said("  Error in data stream aborting"));
  // Header, the 4-byte word that opens a block and the 16 bytes of the accepted line. An aborted
  // file gets no pad.
  EXPECT_EQ(rig.fs.files.at(rig.download.uploadBase + ".tmp").size(), kHeaderSize + 4 + 16);
}

struct PagesCase {
  const char* name;
  std::size_t firstPage;  // bytes of the log in the first page
  bool emptyLineBetween;
  bool endWithEmptyLine;
  bool completes;
};

class DownloadPages : public ::testing::TestWithParam<PagesCase> {};

// DumpOf numbers its lines from zero at each call, so joining two dumps gives two pages. The
// 67,200 bytes of log are more than a 16-bit address can count, which is why a page may also end
// by wrapping.
TEST_P(DownloadPages, EachPageCountsFromZero) {
  const PagesCase& c = GetParam();
  Rig rig;
  rig.bytesPerTick = 4000;
  const Bytes log = StatusLog(3200);  // 67200 bytes
  rig.ScriptUnit(log);
  const auto cut = log.begin() + static_cast<std::ptrdiff_t>(c.firstPage);
  rig.replies["@ld\r"] = DumpOf(Bytes(log.begin(), cut), c.emptyLineBetween) +
                         DumpOf(Bytes(cut, log.end()), c.endWithEmptyLine);
  rig.download.Start();
  rig.RunToEnd();
  if (c.completes) {
    EXPECT_EQ(rig.download.bytesReceived, log.size());
    EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
    const Bytes& file = rig.fs.files.at(rig.download.uploadBase + ".dat");
    EXPECT_EQ(Bytes(file.begin() + kHeaderSize, file.end()), Framed(log));
  } else {
    EXPECT_TRUE(rig.Said("  Error in data stream aborting"));
    EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
  }
}

// A page can end in two ways: with an empty line, or at line FFF0, after which 0000 is simply the
// next address. So a full page of 65,536 bytes needs no empty line. After 4,096 bytes the last
// address is 0FF0, and a jump from there back to 0000 aborts. In the last row the second page
// holds 63,104 bytes, ends before the wrap and has no empty line, so silence aborts it as well.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadPages,
    ::testing::Values(PagesCase{"EmptyLineBetweenPages", 4096, true, true, true},
                      PagesCase{"WrapAtFff0WithoutEmptyLine", 65536, false, true, true},
                      PagesCase{"WrapAtFff0AndEmptyLine", 65536, true, true, true},
                      PagesCase{"NextPageWithoutEmptyLineOrWrap", 4096, false, true, false},
                      PagesCase{"SilenceAfterLastLineOfAPage", 4096, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence after a data line aborts elsewhere, but line FFF0 completes its page by itself. The dump
// therefore counts as finished although no empty line was sent.
TEST(DownloadTicks, DumpEndingAtTheWrapCompletesOnSilence) {
  Rig rig;
  rig.bytesPerTick = 4000;
  const Bytes log(65536, 0);  // fillers: one full page
  rig.ScriptUnit(log);
  rig.replies["@ld\r"] = DumpOf(log, false);
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_EQ(rig.download.bytesReceived, 65536u);
  EXPECT_FALSE(rig.Said("  Error in data stream aborting"));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
}

struct StatsCase {
  const char* name;
  std::string reply;
  std::vector<std::string> lines;  // what state 3 adds, its decision included
  int next;                        // the state after the quiet wait
};

class DownloadStats : public ::testing::TestWithParam<StatsCase> {};

// State 3 goes on reading lines until the unit is quiet and only then decides. A count above zero
// leads to state 4; a count of zero or no readable line leads to closing, with different messages.
TEST_P(DownloadStats, ReadsTheCountAndDecides) {
  const StatsCase& c = GetParam();
  Rig rig;
  rig.ScriptUnit(StatusLog(1));
  rig.replies["@ls\r"] = c.reply;
  rig.download.Start();
  rig.TickUntilState(3);
  // Remembers how many lines were there on entry, so that only those added by state 3 are
  // compared.
  const std::size_t before = rig.view.activity.size();
  rig.TickUntilState(c.next == 4 ? 4 : 10, 200);
  ASSERT_EQ(rig.download.smState, c.next);
  EXPECT_EQ(
      std::vector<std::string>(rig.view.activity.begin() + static_cast<std::ptrdiff_t>(before),
                               rig.view.activity.end()),
      c.lines);
  // The progress range is set from the count before any data is asked for, and these rows go no
  // further.
  if (c.next == 4) {
    EXPECT_EQ(rig.view.progressMin, 0u);
    EXPECT_EQ(rig.view.progressMax, rig.download.bytesToGrab);
    EXPECT_EQ(rig.view.progressPosition, 0u);
    return;
  }
  // Both ways out end the download without asking for more or making a file.
  rig.RunToEnd();
  EXPECT_EQ(rig.view.activity.back(), "Closing comms port");
  EXPECT_FALSE(rig.Wrote(".cd 1 ta\r"));
  EXPECT_FALSE(rig.Wrote("@ld\r"));
  EXPECT_TRUE(rig.fs.files.empty());
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

// The times fit 410 bytes a second, cut to whole seconds: 12345 gives 30, 24600 gives 60 and 820
// gives 2. The count must be followed by the Recs marker. If that marker comes first the count is
// 0 and the unit is taken as empty, while a line without it is not a stats line at all. Each good
// line is reported as it comes and the last one is kept. The count saturates at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadStats,
    ::testing::Values(
        StatsCase{"Plain",
                  "Bytes: 12345, Recs : 120\r\n",
                  {"  Bytes to Grab: 12345", "  Estimated time: 0 minutes 30 seconds"},
                  4},
        StatsCase{"OneMinute",
                  "Bytes: 24600, Recs : 9\r\n",
                  {"  Bytes to Grab: 24600", "  Estimated time: 1 minutes 0 seconds"},
                  4},
        StatsCase{"TextBeforeTheMarkers",
                  "@ls Stats Bytes: 12345, Recs : 120\r\n",
                  {"  Bytes to Grab: 12345", "  Estimated time: 0 minutes 30 seconds"},
                  4},
        StatsCase{"LastOfTwoLinesWins",
                  "Bytes: 5, Recs : 1\r\nBytes: 820, Recs : 2\r\n",
                  {"  Bytes to Grab: 5", "  Estimated time: 0 minutes 0 seconds",
                   "  Bytes to Grab: 820", "  Estimated time: 0 minutes 2 seconds"},
                  4},
        StatsCase{"CountBeyond32BitsSaturates",
                  "Bytes: 99999999999, Recs : 1\r\n",
                  {"  Bytes to Grab: 2147483647", "  Estimated time: 87296 minutes 4 seconds"},
                  4},
        StatsCase{"RecsBeforeBytesGivesNoData",
                  ", Recs :7 Bytes: 99\r\n",
                  {"  Bytes to Grab: 0", "  Estimated time: 0 minutes 0 seconds",
                   "  No data found in unit"},
                  10},
        StatsCase{"ZeroBytesEndsWithoutFile",
                  "Bytes: 0, Recs : 0\r\n",
                  {"  Bytes to Grab: 0", "  Estimated time: 0 minutes 0 seconds",
                   "  No data found in unit"},
                  10},
        StatsCase{
            "BytesWithoutRecsIgnored", "Bytes: 12345\r\n", {"  Error: Failed to read stats"}, 10},
        StatsCase{"NoReply", "", {"  Error: Failed to read stats"}, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// State 5 takes one line per tick. Both lines are delivered at once, so the identifier is already
// waiting while "OK" is passed over, and it still takes a second tick to read it.
TEST(DownloadIdentifier, SkipsANonDigitLineAndReadsTheNextOnTheNextTick) {
  Rig rig;
  rig.bytesPerTick = 4000;
  rig.ScriptUnit(StatusLog(1));
  rig.replies[".cd 1 ta\r"] = "OK\r\n4711 TA\r\n";
  rig.download.Start();
  rig.TickUntilState(5);
  rig.Tick();
  EXPECT_EQ(rig.download.smState, 5);
  EXPECT_FALSE(rig.Said("  Unit ID:4711"));
  rig.Tick();
  EXPECT_EQ(rig.download.smState, 6);
  EXPECT_EQ(rig.view.activity.back(), "  Unit ID:4711");
}

// An empty line and one that starts with a letter are both skipped without an error. The failure
// comes only when the line falls quiet with no identifier read, and no file has been made by then.
TEST(DownloadIdentifier, NoDigitLineUntilQuietFails) {
  Rig rig;
  rig.ScriptUnit(StatusLog(1));
  rig.replies[".cd 1 ta\r"] = "\r\nTA\r\n";
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_TRUE(rig.Said("  Error: Failed to read device ID"));
  EXPECT_FALSE(rig.Wrote("@ld\r"));
  EXPECT_TRUE(rig.fs.files.empty());
}

struct IdCase {
  const char* name;
  std::string line;
  std::string error;  // empty: accepted
  // Compared only in the accepted rows; where an error is expected the 0 has no meaning.
  std::uint32_t unitId;
};

class DownloadIdentifierText : public ::testing::TestWithParam<IdCase> {};

// A line that starts with a digit is taken as the identifier and must convert, unlike other lines,
// which are skipped. If it does not convert, the tick raises and leaves its guard set, so the
// download stays in state 5 until it is cancelled.
TEST_P(DownloadIdentifierText, ConvertsOrRaisesAndRestsUntilCancel) {
  const IdCase& c = GetParam();
  Rig rig;
  rig.ScriptUnit(StatusLog(1));
  rig.replies[".cd 1 ta\r"] = c.line + "\r\n";
  rig.download.Start();
  rig.TickUntilState(5);
  if (c.error.empty()) {
    rig.TickUntilState(6, 5);
    EXPECT_EQ(rig.download.unitId, c.unitId);
    EXPECT_EQ(rig.view.activity.back(), "  Unit ID:" + std::to_string(c.unitId));
    return;
  }
  try {
    rig.Tick();
    FAIL() << "no error raised";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()), c.error);
  }
  EXPECT_EQ(rig.download.smState, 5);
  EXPECT_EQ(rig.download.timerBusy, 1);
  // The download rests: later ticks do nothing at all.
  const auto writes = rig.serial.writes.size();
  const auto lines = rig.view.transcript.size();
  // Not even the idle count may move, or the quiet wait would run on behind the error and end the
  // state.
  const auto idle = rig.download.idleTicks;
  for (int i = 0; i < 50; ++i) {
    EXPECT_NO_THROW(rig.Tick());
  }
  EXPECT_EQ(rig.serial.writes.size(), writes);
  EXPECT_EQ(rig.view.transcript.size(), lines);
  EXPECT_EQ(rig.download.idleTicks, idle);
  EXPECT_EQ(rig.download.smState, 5);
  EXPECT_TRUE(rig.download.Running());

  // Closing takes two ticks, one for the lone CR to the unit and one for the port.
  rig.download.Cancel();
  rig.Tick();
  EXPECT_EQ(rig.serial.writes.back(), "\r");
  EXPECT_EQ(rig.serial.closeCount, 0);
  rig.Tick();
  EXPECT_EQ(rig.serial.closeCount, 1);
  EXPECT_EQ(rig.view.activity.back(), "Closing comms port");
  EXPECT_FALSE(rig.download.Running());
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

// The identifier is the text before the first blank. Without a blank that text is empty, hence the
// '' in the message for "4711". A tab is not a blank, so it and the letters behind it belong to
// the text and fail. A NUL does not end the text either; it needs the explicit length of 8 to get
// into the string. The largest value is that of an unsigned 32-bit number, and one more is
// refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadIdentifierText,
    ::testing::Values(
        IdCase{"Plain", "4711 TA", "", 4711}, IdCase{"Zero", "0 TA", "", 0},
        IdCase{"LeadingZeros", "0042 TA", "", 42},
        IdCase{"Largest", "4294967295 TA", "", 4294967295u},
        IdCase{"DigitsWithoutBlank", "4711", "'' is not a valid integer value", 0},
        IdCase{"LetterInside", "47x1 TA", "'47x1' is not a valid integer value", 0},
        IdCase{"Beyond32Bits", "4294967296 TA", "'4294967296' is not a valid integer value", 0},
        // Outside bytes below 0x20 are shown escaped, not cut or passed on.
        IdCase{"TabIsNotABlank", "4711\tTA X", "'4711\\x09TA' is not a valid integer value", 0},
        IdCase{"NulInside", std::string("4711\0 TA", 8), "'4711\\x00' is not a valid integer value",
               0}),
    [](const auto& info) { return std::string(info.param.name); });

struct NamingCase {
  const char* name;
  std::string root;
  CivilTime clock;
  std::string base;
};

class DownloadNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(DownloadNaming, FolderPerUnitAndYearFileByTime) {
  const NamingCase& c = GetParam();
  Rig rig(c.root);
  rig.msPerTick = 0;
  rig.clock.Set(c.clock);
  rig.ScriptUnit(StatusLog(1));
  rig.download.Start();
  // The file is created in state 7, so by state 8 its name is fixed and the empty .tmp is there to
  // be found.
  rig.TickUntilState(8);
  EXPECT_EQ(rig.download.uploadBase, c.base);
  EXPECT_EQ(rig.view.activity.back(), "  Writing data to:" + c.base);
  EXPECT_EQ(rig.fs.files.count(c.base + ".tmp"), 1u);
  EXPECT_EQ(rig.fs.folders.count(c.base.substr(0, c.base.rfind('/'))), 1u);
}

const CivilTime kJuly{2003, 7, 14, 9, 5, 33, 0};

// The year goes into the folder and the rest into the name as month, day, hour, minute and second,
// two digits each: 14 July 09:05:33 is 0714090533. The zeros must stay, as in 0101000007 for seven
// seconds past midnight. A separator is added only when the root lacks one, and an empty root gets
// none, since the path would otherwise start at the top of the file system.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadNaming,
    ::testing::Values(
        NamingCase{"RootWithoutSeparator", "/opt/trel", kJuly, kBase},
        NamingCase{"RootWithSeparator", "/opt/trel/", kJuly, kBase},
        NamingCase{"RelativeRootAsGiven", "up/here", kJuly,
                   "up/here/UploadData/4711/2003/0714090533"},
        NamingCase{"EmptyRootIsCurrentFolder", "", kJuly, "UploadData/4711/2003/0714090533"},
        NamingCase{"NewYearJustAfterMidnight", "/d", CivilTime{2004, 1, 1, 0, 0, 7, 0},
                   "/d/UploadData/4711/2004/0101000007"}),
    [](const auto& info) { return std::string(info.param.name); });

// 125.9 seconds are 2 minutes and 5.9 seconds, so rounding instead of cutting would show 6.
TEST(DownloadCompletion, ElapsedSecondsAreTruncated) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.download.Start();
  rig.TickUntilState(9);
  // The next tick adds 100 ms: 125.9 seconds after the transfer start.
  rig.clock.SetNow(rig.download.transferStart + 125.8 / 86400.0);
  rig.Tick();
  EXPECT_TRUE(rig.Said("  Recieved 315 in 2 minutes 5 seconds"));
  EXPECT_FALSE(rig.Said("  MISSMATCH between expected bytes, and actual bytes:"));
}

TEST(DownloadCompletion, DamagedFileBecomesErrWithoutQuestion) {
  Rig rig;
  Bytes log = StatusLog(15);
  log[21] = 0x7F;  // the second record's code is no code at all
  rig.ScriptUnit(log);
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_TRUE(rig.Said("  Bad code detected"));
  EXPECT_EQ(rig.view.questions, 0);
  EXPECT_FALSE(rig.Wrote("@c1\r"));
  EXPECT_EQ(rig.fs.files.count(rig.download.uploadBase + ".err"), 1u);
  // One file in all: the .tmp was renamed to .err, not copied.
  EXPECT_EQ(rig.fs.files.size(), 1u);
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

// The answer decides only about the unit. The log is stored by then, so the outcome is the same as
// after a yes.
TEST(DownloadCompletion, AnswerNoSendsNothing) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.view.answer = false;
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_EQ(rig.view.questions, 1);
  EXPECT_FALSE(rig.Wrote("@c1\r"));
  EXPECT_FALSE(rig.Said("TREL001 data cleared"));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
}

TEST(DownloadCompletion, ExistingDatIsNeverReplaced) {
  Rig rig;
  // A running clock would give the new file a later name, and it would never meet the one placed
  // here.
  rig.msPerTick = 0;
  rig.ScriptUnit(StatusLog(15));
  rig.fs.folders.insert("/opt/trel/UploadData/4711/2003");
  rig.fs.files[kBase + ".dat"] = {1, 2, 3};
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_EQ(rig.fs.files.at(kBase + ".dat"), (Bytes{1, 2, 3}));
  EXPECT_EQ(rig.fs.files.count(kBase + ".tmp"), 1u);
  EXPECT_EQ(rig.view.questions, 0) << "the only copy is a .tmp: the unit stays as it is";
  EXPECT_FALSE(rig.Wrote("@c1\r"));
  EXPECT_TRUE(rig.Said("  Error: could not rename to .dat - data kept in " + kBase + ".tmp"));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

// While the question is open the timer can still fire, inside the tick that asks. The guard
// timerBusy makes such nested ticks return at once; without it they could go through state 9 again
// and ask a second time. A failed ASSERT in here leaves only the lambda, not the test.
TEST(DownloadQuestion, TicksWhileTheQuestionIsOpenDoNothing) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  std::size_t writesBefore = 0;
  rig.view.whileAsking = [&] {
    const auto idle = rig.download.idleTicks;
    writesBefore = rig.serial.writes.size();
    for (int i = 0; i < 30; ++i) {
      rig.Tick();
      ASSERT_EQ(rig.download.idleTicks, idle) << "a nested tick counted as idle";
      ASSERT_EQ(rig.download.smState, 9);
      ASSERT_EQ(rig.download.timerBusy, 1);
    }
    EXPECT_EQ(rig.serial.writes.size(), writesBefore);
    rig.Receive("late\r\n");  // bytes still arrive and count as traffic
    EXPECT_EQ(rig.download.idleTicks, 0);
  };
  rig.download.Start();
  rig.RunToEnd();
  ASSERT_EQ(rig.view.questions, 1);
  // The clear command must be the first write after the question, with nothing slipped in by the
  // nested ticks or the late bytes.
  EXPECT_EQ(rig.serial.writes[writesBefore], "@c1\r");
  EXPECT_TRUE(rig.Said("TREL001 data cleared"));
  EXPECT_EQ(rig.download.timerBusy, 0);
}

// Cancel itself writes nothing to the unit. The next tick sends the lone CR that stops the dump
// and the one after it closes the port, so the ticks must go on after a cancel.
TEST(DownloadCancel, DuringTransferSendsCrThenCloses) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.download.Start();
  rig.TickUntilState(8);
  rig.Tick();
  rig.Tick();
  const auto received = rig.download.bytesReceived;
  ASSERT_GT(received, 0u);
  rig.download.Cancel();
  EXPECT_EQ(rig.fs.openFiles, 0) << "Cancel closes the data file at once";
  const auto writes = rig.serial.writes.size();
  rig.Tick();
  ASSERT_EQ(rig.serial.writes.size(), writes + 1);
  EXPECT_EQ(rig.serial.writes.back(), "\r");
  EXPECT_EQ(rig.serial.closeCount, 0);
  rig.Tick();
  EXPECT_EQ(rig.serial.closeCount, 1);
  EXPECT_EQ(rig.view.activity.back(), "Closing comms port");
  EXPECT_FALSE(rig.download.Running());
  const std::string tmp = rig.download.uploadBase + ".tmp";
  ASSERT_EQ(rig.fs.files.size(), 1u);
  EXPECT_EQ(rig.fs.files.count(tmp), 1u);
  // What had arrived is kept in the .tmp: at least the header, one 4-byte block word and the bytes
  // received.
  EXPECT_GE(rig.fs.files.at(tmp).size(), kHeaderSize + 4 + received);
  EXPECT_FALSE(rig.Said("Verify data from " + tmp));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

struct CancelAskCase {
  const char* name;
  int nestedTicks;  // ticks that arrive after Cancel, before the box closes
};

class DownloadCancelWhileAsking : public ::testing::TestWithParam<CancelAskCase> {};

// Cancel frees the guard, so ticks that arrive while the box is still open do the closing. With
// five of them the port is closed before the answer comes back; with none it is closed afterwards.
// Either way the yes comes too late to clear the unit, the port is closed once and the guard must
// end at 0, not be released twice.
TEST_P(DownloadCancelWhileAsking, AnswerIgnoredDownloadClosesNextOneRuns) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.view.whileAsking = [&] {
    rig.download.Cancel();
    for (int i = 0; i < GetParam().nestedTicks; ++i) {
      rig.Tick();
    }
  };
  rig.view.answer = true;
  rig.download.Start();
  rig.RunToEnd(2000);
  EXPECT_FALSE(rig.download.Running());
  EXPECT_FALSE(rig.Wrote("@c1\r"));
  EXPECT_FALSE(rig.Said("TREL001 data cleared"));
  EXPECT_EQ(rig.serial.closeCount, 1);
  EXPECT_EQ(rig.view.activity.back(), "Closing comms port");
  EXPECT_EQ(rig.download.timerBusy, 0);
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat) << "the file was stored";

  // The guard is free again: a second download runs to its end.
  rig.view.whileAsking = nullptr;
  rig.msPerTick = 1000;  // another file name
  // Runs to a sent "@c1", which shows that neither the cancel nor the leftover answer carries over
  // into the next download.
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_TRUE(rig.Wrote("@c1\r"));
  EXPECT_EQ(rig.serial.closeCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadCancelWhileAsking,
                         ::testing::Values(CancelAskCase{"NoTickBeforeAnswer", 0},
                                           CancelAskCase{"ClosedWhileAsking", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Start resets the state and the outcome but leaves the other fields alone. Until the new download
// reaches the step that sets them, unitId, uploadBase and bytesReceived still describe the last
// one, so they must not be read as progress of the new one.
TEST(DownloadRestart, StartKeepsTheFieldsOfTheLastDownload) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.download.Start();
  rig.RunToEnd();
  const std::string base = rig.download.uploadBase;
  rig.download.Start();
  EXPECT_EQ(rig.download.smState, 0);
  EXPECT_EQ(rig.download.unitId, 4711u);
  EXPECT_EQ(rig.download.uploadBase, base);
  EXPECT_EQ(rig.download.bytesReceived, 315u);
  EXPECT_TRUE(rig.download.Running());
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::None);
}

}  // namespace
}  // namespace trel
