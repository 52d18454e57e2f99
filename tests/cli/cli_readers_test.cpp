// SPDX-License-Identifier: MIT
// trelharvo-cli verify and report, run as a process on generated files:
// exit codes, the exact lines on each stream, several files, paths that
// cannot be read, usage errors and a closed pipe.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/export.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/generator/generator.h"

namespace {

namespace fs = std::filesystem;
using trel::gen::Bytes;

using trel::test::Output;
using trel::test::RunResult;

// Base of the fixtures here. GoogleTest builds a new fixture object for each test, so each one
// works in its own temporary folder, and equal file names in different tests do not meet.
class CliTest : public testing::Test {
 protected:
  // Returns the path as a string because tests use it twice: as an argument of the program and
  // inside the text they expect back, since the program prints a path as it was given.
  std::string Write(const std::string& name, const Bytes& bytes) {
    return trel::test::WriteFile(dir_ / name, bytes);
  }

  // Runs trelharvo-cli with `args`; its standard output and error go to
  // files (one file for both with Shared), or standard output to a pipe
  // that nobody reads from (ClosedPipe).
  RunResult Run(const std::vector<std::string>& args, Output streams = Output::Separate) {
    // The program's own path comes first, as argv[0]; args starts with the subcommand, so an empty
    // args runs the program with no command at all, which the NoCommand case relies on.
    std::vector<std::string> argv = {TRELHARVO_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return trel::test::Run(argv, dir_, streams);
  }

  trel::test::TempDir tmp_{"trelcli"};
  // Must stay declared after tmp_: members are initialised in declaration order, and this one is
  // read from tmp_.
  fs::path dir_ = tmp_.path();
};

// --- a small file, by hand --------------------------------------------------

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Writes the low byte first: 86400 is 0x00015180 and is stored as 80 51 01 00. The caller must
  // leave room for four bytes from at, since the index is not checked.
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Two blocks of records met by the report in all its ways: names, a duress
// receipt number, a status line, an old status record, the crossing fields,
// bad codes, codes it does not know, and a two-byte code and a duress number
// split by the second block-length word.
Bytes SmallFixture() {
  // Starts with all bytes zero, so a field that is not set below reads as zero and the gaps
  // between records read as fillers. The bracketed numbers in the comments are the positions the
  // report prints, which from the third record on are smaller than the index into log.
  Bytes log(462, 0);
  // A two-byte code is stored high byte first, unlike the numbers written with Put32. The record
  // fills indexes 0 to 23, and its time stays zero, which the report shows as 00:00:00 01/01/1970.
  log[0] = 0xE0, log[1] = 0x02, log[22] = 0x11, log[23] = 0x22;  // [0] 24 bytes
  log[24] = 0xE0, log[25] = 0x03;                                // [24] 28 bytes
  // The time follows the two code bytes, so it sits at 24 + 2 = 26. 86400 seconds is one day,
  // hence 02/01/1970 in the report.
  Put32(log, 26, 86400);
  // The duress number sits 22 bytes into the record, at 24 + 22 = 46. The record takes 28 bytes
  // but moves the printed position by 24: the four bytes of the number are not counted. So the
  // next record is at index 52 and is numbered 48.
  Put32(log, 46, 123456);
  log[52] = 0x9D;  // [48] status, bytes 17-20 shown
  // A one-byte code is followed directly by its time, at 52 + 1. The value is midnight on 29
  // February 2000, a leap day in a century year.
  Put32(log, 53, 951782400);
  // Offsets 17 to 20 of the record at 52 are indexes 69 to 72, printed in the report as 01, A0, FF
  // and 0B. The record is 21 bytes long, so the next code is at 52 + 21 = 73, printed as 69.
  log[69] = 0x01, log[70] = 0xA0, log[71] = 0xFF, log[72] = 0x0B;
  log[73] = 0x85;  // [69] old status record
  // One more than the largest signed 32-bit number. Read as signed it would become a date in 1901,
  // so the expected 19/01/2038 holds the program to reading times as unsigned.
  Put32(log, 74, 2147483648u);
  log[94] = 0xE0, log[95] = 0x3A;  // [90] crossing: 7, 9 and the next two bytes
  // The largest value the 32-bit time field can hold.
  Put32(log, 96, 4294967295u);
  // Offsets 22 and 23 of the record at 94, the last two of its 24 bytes. The report prints them as
  // 7 and 9 and then the two bytes that follow the record.
  log[116] = 7, log[117] = 9;
  // These two bytes serve twice: they are the code of the next record, and they are also the E0
  // and 6A that the crossing line prints after 7 and 9. Changing them changes two expected lines.
  // This is also where verify and the csv and jsonl reports stop, while the text report goes on.
  log[118] = 0xE0, log[119] = 0x6A;  // [114] bad code, 3 bytes; fillers follow
  // The bad code at 118 takes 3 bytes and the zeros at 121 to 124 are passed over, which leads to
  // index 125, printed as 121. After the unknown code the zeros up to 140 are passed over in the
  // same way.
  log[125] = 0xE3, log[126] = 0x00;  // [121] not known, the rest reads as fillers
  log[140] = 0xE2, log[141] = 0x14;  // [136] TK row 10
  // 14 July 2003, 09:05:33. The tests that name the file 0714090533.dat use the month, day and
  // time of this record.
  Put32(log, 142, 1058173533);
  // Printed as a bad code although E214, with the same first byte, is known: 24 bytes after index
  // 140 comes 164, printed as 160.
  log[164] = 0xE2, log[165] = 0x16;  // [160] TK code with no row
  log[230] = 0xE0, log[231] = 0x0B;  // [226] split by the second word
  // The time is 232 = 230 + 2, and 60 seconds after that of the E214 record, so the report shows
  // 09:06:33.
  Put32(log, 232, 1058173593);
  // Again 22 bytes into its record, at 230 + 22. The number ends at index 255 and the next code
  // follows at once, so here the record is 26 bytes long and moves the printed position by 22,
  // from 226 to 248. Index and position are now 8 apart, four for each duress number.
  Put32(log, 252, 51966);
  log[256] = 0x7F;  // [248]
  // Everything above is laid out as one unbroken log. FrameLog puts the framing around it, so the
  // indexes used here are not offsets in the file on disk.
  return trel::gen::FrameLog(log);
}

// The line that opens each text report. It comes out before the first block is read successfully,
// so it appears even when the report fails on that block, and counting it counts the files whose
// report was started.
constexpr const char* kHyphens = "----------------------------------------\n";
// The lines of the text report for SmallFixture, in order. Tests cut this list by index: entry 1
// is the record with duress number 123456 and entry 9 the one with 51966. The status line at entry
// 2 carries no position. A line added or removed here moves those cuts.
const std::vector<std::string> kSmallReport = {
    "[0] E002:   00:00:00 01/01/1970 Speeding start",
    "[24] E003:   00:00:00 02/01/1970 Speeding start",
    "009D:   00:00:00 29/02/2000 DigIn:01 DigOut:A0 DigInLtch:FF Anthr:0B",
    "[69] 0085:   03:14:08 19/01/2038 Old buf rec",
    "[90] E03A:   06:28:15 06/02/2106 State boarder crossing7  9 E0  6A",
    "[114] E06A:   00:00:00 01/01/1970 Bad code",
    "[121] E300: Dont know",
    "[136] E214:   09:05:33 14/07/2003 Ext. Alarm state",
    "[160] E216:   00:00:00 01/01/1970 Bad code",
    "[226] E00B:   09:06:33 14/07/2003 Maintanance",
    "[248] 007F: Dont know",
};

// Takes the half-open range from up to but not including to, and ends each line with a newline, so
// ranges that meet, such as 0 to 1 and 1 to 9, join without a gap or a repeated line.
std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) {
    s += lines[i] + "\n";
  }
  return s;
}

TEST_F(CliTest, ReportOfSmallFileGivesTheWindowsLinesAndDuressNumbersOnStderr) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const RunResult r = Run({"report", path});
  // The exit code is 0 although the fixture holds bad and unknown codes: the text report prints
  // them as lines and carries on to the end of the file.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHyphens + Joined(kSmallReport, 0, kSmallReport.size()));
  EXPECT_EQ(r.err, "Duress recept number:123456\nDuress recept number:51966\n");
}

// With both streams in one file their order becomes visible: the duress line must come just before
// the record it belongs to. That fails if standard output is still held in a buffer when the line
// goes to standard error.
TEST_F(CliTest, ReportWithBothStreamsInOneFileKeepsEachBoxBeforeItsRecord) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const RunResult r = Run({"report", path}, Output::Shared);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHyphens + Joined(kSmallReport, 0, 1) + "Duress recept number:123456\n" +
                       Joined(kSmallReport, 1, 9) + "Duress recept number:51966\n" +
                       Joined(kSmallReport, 9, kSmallReport.size()));
}

// The same file that the text report reads to its end with code 0 is refused by verify with code
// 2. The finding is part of the result and goes to standard output, so standard error stays empty.
TEST_F(CliTest, VerifyOfSmallFileStopsAtItsBadCode) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const RunResult r = Run({"verify", path});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Verify data from " + path + "\n  Bad code detected\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, VerifyOfSoundLogIsOk) {
  const std::string path = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(7, 50000)));
  const RunResult r = Run({"verify", path});
  EXPECT_EQ(r.code, 0);
  // The expected line contains the elapsed time, so the log has to be small enough to be checked
  // within the first second.
  EXPECT_EQ(r.out, "Verify data from " + path + "\n  File Verified ok - took 0 seconds\n");
  EXPECT_EQ(r.err, "");
}

using trel::test::Lines;

TEST_F(CliTest, CsvOfSeveralFilesHasOneHeaderAndStopsAtTheBadCode) {
  const std::string small = Write("small.dat", SmallFixture());
  const std::string sound = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(8, 4000)));
  RunResult r = Run({"report", "--format", "csv", sound});
  EXPECT_EQ(r.code, 0);
  const std::vector<std::string> soundRows = Lines(r.out);
  // The rows are the header and the records. More than two are needed so that the comparisons
  // below have records to work on and not just a header.
  ASSERT_GT(soundRows.size(), 2u);

  r = Run({"report", "--format=csv", sound, small});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> rows = Lines(r.out);
  // The header must not be repeated when the second file starts. soundRows[0] is the header, taken
  // from the run with one file, so this test does not depend on the column names.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), soundRows[0]), 1);
  ASSERT_GT(rows.size(), soundRows.size());
  // The first file's rows must be the same as when it is exported alone, so the file after it has
  // no influence on them.
  EXPECT_TRUE(std::equal(soundRows.begin(), soundRows.end(), rows.begin()));
  // The small file's rows: its first record, and last the bad code that stopped it.
  EXPECT_EQ(rows[soundRows.size()].rfind(small + ",4711,0,0xE002,", 0), 0u)
      << rows[soundRows.size()];
  // The report in csv ends a file at its first bad code and gives that code a row of its own, so
  // position 114 is the last row although the text report goes on to 248.
  EXPECT_EQ(rows.back().rfind(small + ",4711,114,0xE06A,", 0), 0u) << rows.back();
  EXPECT_EQ(soundRows[1].rfind(sound + ",", 0), 0u) << soundRows[1];
}

TEST_F(CliTest, JsonLinesAreOneObjectPerLine) {
  const std::string small = Write("small.dat", SmallFixture());
  const RunResult r = Run({"report", "--format", "jsonl", small});
  EXPECT_EQ(r.code, 2);
  const std::vector<std::string> rows = Lines(r.out);
  // The five records are those at positions 0, 24, 48, 69 and 90; the sixth row is the bad code at
  // 114 that ends the export.
  ASSERT_EQ(rows.size(), 6u);  // five records, then the bad code
  for (const std::string& row : rows) {
    EXPECT_EQ(row.front(), '{') << row;
    EXPECT_EQ(row.back(), '}') << row;
  }
  // The second record is the one with a duress number. In jsonl the number is a field of its row,
  // where the text report writes it to standard error.
  EXPECT_NE(rows[1].find("\"duress\":123456"), std::string::npos) << rows[1];
}

// Every format of the registry is a --format of report, and writes what its
// module writes: each its own output, none falling through to another.
TEST_F(CliTest, EveryRegisteredFormatIsAReportFormatOfItsOwn) {
  const Bytes bytes = trel::gen::FrameLog(trel::gen::SoundLog(3, 3000));
  const std::string sound = Write("sound.dat", bytes);
  // Starts with the output of a plain report, so a registered format that produces the same text
  // as no format at all fails the search below, just as one that repeats an earlier format does.
  std::vector<std::string> outputs = {Run({"report", sound}).out};
  for (const trel::ExportFormatInfo& info : trel::ExportFormats()) {
    const RunResult r = Run({"report", "--format", std::string(info.id), sound});
    EXPECT_EQ(r.code, 0) << info.id << ": " << r.err;
    // Builds the expected text in memory by adding the newline to each line it is handed, which is
    // how the program's own output is expected to end its lines.
    struct Text : trel::LineSink {
      void AddLine(std::string_view line) override { (text += line) += '\n'; }
      std::string text;
    } expected;
    trel::MemoryInputFile file(bytes);
    const std::unique_ptr<trel::ExportModule> module = info.make(expected);
    // The module is driven as a whole export of one file: Begin, the file, then End. Leaving out
    // either end would drop whatever a format writes before the first file or after the last.
    module->Begin();
    // The source is named with the same path that was given on the command line, since the exports
    // write that path into their rows; another name would make the texts differ.
    trel::ExportFile(file, {sound, trel::ReadUnitId(file)}, *module);
    module->End();
    EXPECT_EQ(r.out, expected.text) << info.id;
    EXPECT_EQ(std::find(outputs.begin(), outputs.end(), r.out), outputs.end()) << info.id;
    outputs.push_back(r.out);
  }
}

// JSON Lines name the file as it is called: a UTF-8 path comes back from a
// JSON parser as the same bytes, a byte that is not UTF-8 as U+FFFD.
TEST_F(CliTest, JsonLinesGiveThePathAJsonParserReadsBack) {
  const std::string python = "/usr/bin/env";
  // env exits with an error when it cannot find the program, so running an empty script tells
  // whether python3 is there before anything depends on it.
  if (trel::test::Run({python, "python3", "-c", ""}, dir_).code != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const Bytes bytes = trel::gen::FrameLog(trel::gen::SoundLog(2, 600));
  fs::create_directory(dir_ / "\xC3\xBC dir");
  const std::string folder = dir_.string() + "/";
  const struct {
    std::string name;
    std::string parsed;
  } cases[] = {
      {"\xC3\xBC dir/\xC3\xA4.dat", "\xC3\xBC dir/\xC3\xA4.dat"},
      {"a\xFF.dat", "a\xEF\xBF\xBD.dat"},
  };
  for (const auto& c : cases) {
    // The second case has the byte FF in its name, which cannot occur in UTF-8. The path is passed
    // to the program with that byte unchanged, and the parsed name must hold the three bytes EF BF
    // BD, the UTF-8 form of U+FFFD, in its place.
    const std::string path = Write(c.name, bytes);
    const RunResult r = Run({"report", "--format", "jsonl", path});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string rows = trel::test::WriteFile(dir_ / "rows.jsonl", r.out);
    // Every line parsed; the file of each written back as UTF-8, one a line.
    const RunResult parsed = trel::test::Run(
        {python, "python3", "-c",
         "import json, sys\n"
         "for line in open(sys.argv[1], 'rb'):\n"
         "    sys.stdout.buffer.write(json.loads(line)['file'].encode('utf-8') + b'\\n')\n",
         rows},
        dir_);
    EXPECT_EQ(parsed.code, 0) << parsed.err;
    const std::vector<std::string> files = trel::test::Lines(parsed.out);
    ASSERT_EQ(files.size(), trel::test::Lines(r.out).size());
    // The count must equal the number of rows, so each row has to name the file correctly and not
    // just one of them.
    EXPECT_EQ(std::count(files.begin(), files.end(), folder + c.parsed),
              static_cast<std::ptrdiff_t>(files.size()))
        << c.parsed;
  }
}

// --- every damaged kind -----------------------------------------------------

class CliDamageTest : public CliTest, public testing::WithParamInterface<trel::gen::DamageCase> {};

TEST_P(CliDamageTest, VerifyPrintsTheLineOrTheBoxAndExits2) {
  const auto& c = GetParam();
  const std::string path = Write("damaged.err", trel::gen::DamagedFile(c.kind, 3));
  // Kind and seed must be the same as in the call that made the file, because the verdict is
  // worked out for that very file.
  const trel::gen::Verdict v = trel::gen::ExpectedVerdict(c.kind, 3);
  const RunResult r = Run({"verify", path});
  EXPECT_EQ(r.code, 2);
  // A verdict can have a line for standard output, a message for standard error, or both. Where
  // the line is empty, the heading alone is expected.
  EXPECT_EQ(r.out, "Verify data from " + path + "\n" + (v.line.empty() ? "" : v.line + "\n"));
  std::string box = v.message;
  // The verdict's message breaks its line with CR LF, while the program is expected to write a
  // plain newline. One break is replaced, so a message of two lines is covered.
  if (const auto crlf = box.find("\r\n"); crlf != std::string::npos) {
    box.replace(crlf, 2, "\n");
  }
  EXPECT_EQ(r.err, box.empty() ? "" : box + "\n");
}

// The name of each kind becomes part of the test's name, so a new kind needs a name that is unique
// and made of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllKinds, CliDamageTest, testing::ValuesIn(trel::gen::AllDamages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, ReportBlockErrorGoesToStderrAndExits2) {
  const std::string path =
      Write("big.dat", trel::gen::EdgeFile(trel::gen::Edge::VerifierLargestBlock, 1));
  const RunResult r = Run({"report", path});
  EXPECT_EQ(r.code, 2);
  // The opening line has already been written when the block is refused, so it stands alone on
  // standard output and the error follows on standard error.
  EXPECT_EQ(r.out, kHyphens);
  EXPECT_EQ(r.err, "BlockError (header)\nBlock larger than buffer (4096)\n");
  // The same file passes verify: the block is the largest that verify takes and is more than the
  // report's buffer of 4096 holds. The two commands have different limits, and the blockerror
  // files further down depend on that.
  EXPECT_EQ(Run({"verify", path}).code, 0);
}

// --- paths that cannot be read, several files ---------------------------

// A name is outside text: a newline or an escape in it is shown as \xHH.
TEST_F(CliTest, ControlBytesInAFileNameAreShownEscaped) {
  const std::string dir = dir_.string();
  const std::string path = Write("a\nb\x1b.dat", trel::gen::FrameLog(trel::gen::SoundLog(1, 500)));
  RunResult r = Run({"verify", path});
  EXPECT_EQ(r.code, 0);
  // The first line is cut at the first newline in the output. Were the newline in the name printed
  // as it is, the cut would fall inside the name and the comparison would fail. The escape uses
  // two upper-case hex digits, so byte 0A becomes \x0A.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Verify data from " + dir + "/a\\x0Ab\\x1B.dat");
  r = Run({"verify", dir + "/gone\n.dat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "trelharvo-cli: " + dir + "/gone\\x0A.dat: no such file\n");
}

TEST_F(CliTest, MissingFileFolderAndDeviceAreNamedOnStderrAndExit1) {
  const std::string missing = (dir_ / "nothing.dat").string();
  for (const char* command : {"verify", "report"}) {
    SCOPED_TRACE(command);
    RunResult r = Run({command, missing});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: " + missing + ": no such file\n");
    r = Run({command, dir_.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: " + dir_.string() + ": is a directory\n");
    // A device that delivers zeros without end. It has to be refused for its type before it is
    // read, since a read to the end of it would not finish.
    r = Run({command, "/dev/zero"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: /dev/zero: not a regular file\n");
  }
}

TEST_F(CliTest, UnreadableFileIsNamedOnStderrAndExits1) {
  // The permission bits do not hold root back, so the open would succeed and the expected error
  // would not come.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads a file of mode 000";
  }
  const std::string path = Write("locked.dat", trel::gen::FrameLog(trel::gen::SoundLog(1, 500)));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  for (const char* command : {"verify", "report"}) {
    const RunResult r = Run({command, path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: Cannot open file " + path + ": Permission denied\n");
  }
}

// The two commands have separate codes because they judge the same file differently: a damaged
// file gives 2 with verify and 0 with the text report, a blockerror file gives 0 with verify and 2
// with report, and a missing one gives 1 with both.
struct ManyCase {
  const char* name;
  std::vector<const char*> files;  // "sound", "damaged", "missing", "blockerror"
  int verifyCode;
  int reportCode;
};

class CliManyFilesTest : public CliTest, public testing::WithParamInterface<ManyCase> {};

// Each file in turn; the exit code is the highest of the files' codes.
TEST_P(CliManyFilesTest, HandlesEachInTurnAndExitsWithTheWorst) {
  const ManyCase& c = GetParam();
  std::vector<std::string> paths;
  std::string expectedVerify;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string kind = c.files[i];
    // The index in front keeps the names apart when a kind occurs twice, as in TwoSound, where
    // both files would otherwise be written to the same path.
    const std::string name = std::to_string(i) + "-" + kind + ".dat";
    if (kind == "sound") {
      paths.push_back(Write(name, trel::gen::FrameLog(trel::gen::SoundLog(i, 3000))));
      expectedVerify +=
          "Verify data from " + paths.back() + "\n  File Verified ok - took 0 seconds\n";
    } else if (kind == "damaged") {
      paths.push_back(Write(name, trel::gen::DamagedFile(trel::gen::Damage::BadHighCode, 1)));
      expectedVerify += "Verify data from " + paths.back() + "\n  Bad code detected\n";
    } else if (kind == "blockerror") {
      paths.push_back(Write(name, trel::gen::EdgeFile(trel::gen::Edge::VerifierLargestBlock, 2)));
      expectedVerify +=
          "Verify data from " + paths.back() + "\n  File Verified ok - took 0 seconds\n";
    } else {
      // A kind that is not matched above gets a path but no file. It adds nothing to the expected
      // output of verify, because a missing file is reported on standard error.
      paths.push_back((dir_ / name).string());
    }
  }
  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), paths.begin(), paths.end());
  const RunResult verify = Run(args);
  EXPECT_EQ(verify.code, c.verifyCode);
  EXPECT_EQ(verify.out, expectedVerify);
  // Both commands get the same paths in the same order; the command word alone is exchanged.
  args[0] = "report";
  const RunResult report = Run(args);
  EXPECT_EQ(report.code, c.reportCode);
  std::size_t reports = 0;
  for (std::size_t at = 0; (at = report.out.find(kHyphens, at)) != std::string::npos; ++at) {
    ++reports;
  }
  // Each file that could be opened starts one report, even one whose block is then refused, so the
  // missing files are subtracted. The string_view makes the count compare the text; comparing with
  // a plain literal would compare pointers.
  EXPECT_EQ(reports,
            paths.size() - std::count(c.files.begin(), c.files.end(), std::string_view("missing")));
}

// In MissingThenDamaged verify gives the larger of 1 and 2, which is 2, and report the larger of 1
// and 0, which is 1. BlockErrorAndMissing is the reverse: 1 for verify, 2 for report. A program
// that kept the first or the last code would fail on one of these rows.
INSTANTIATE_TEST_SUITE_P(
    Combinations, CliManyFilesTest,
    testing::Values(ManyCase{"TwoSound", {"sound", "sound"}, 0, 0},
                    ManyCase{"SoundThenMissing", {"sound", "missing"}, 1, 1},
                    ManyCase{"MissingThenDamaged", {"missing", "damaged"}, 2, 1},
                    ManyCase{"DamagedSoundMissing", {"damaged", "sound", "missing"}, 2, 1},
                    ManyCase{"BlockErrorAndMissing", {"missing", "blockerror", "sound"}, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- usage -----------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* stderrStart;  // "" when standard error stays empty
  const char* stdoutStart;
};

class CliUsageTest : public CliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitsWithTheCodeAndAShortUsage) {
  const UsageCase& c = GetParam();
  const RunResult r = Run(c.args);
  EXPECT_EQ(r.code, c.code);
  // A search with rfind from position 0 tests whether the text begins with the given string. An
  // empty string is found at 0 in any text, so an empty expectation passes here whatever was
  // printed, and the check below has to demand an empty stream.
  EXPECT_EQ(r.err.rfind(c.stderrStart, 0), 0u) << r.err;
  if (*c.stderrStart == '\0') {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(r.out.rfind(c.stdoutStart, 0), 0u) << r.out;
  if (*c.stdoutStart == '\0') {
    EXPECT_EQ(r.out, "");
  }
}

// Wrong usage gives 64 with the message on standard error; help that was asked for gives 0 with
// the text on standard output. DashDashEndsOptions is neither: after the two dashes --fast is a
// file name, so it ends as a missing file with code 1.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliUsageTest,
    testing::Values(
        UsageCase{"VerifyNoFile",
                  {"verify"},
                  64,
                  "trelharvo-cli verify: no file given\nusage: trelharvo-cli verify FILE...",
                  ""},
        UsageCase{"VerifyUnknownOption",
                  {"verify", "--fast", "x.dat"},
                  64,
                  "trelharvo-cli verify: unknown option '--fast'\nusage:",
                  ""},
        UsageCase{"VerifyTakesNoFormat",
                  {"verify", "--format", "csv", "x.dat"},
                  64,
                  "trelharvo-cli verify: unknown option '--format'\n",
                  ""},
        UsageCase{"VerifyHelp", {"verify", "--help"}, 0, "", "usage: trelharvo-cli verify FILE..."},
        UsageCase{"ReportNoFile",
                  {"report", "--format", "csv"},
                  64,
                  "trelharvo-cli report: no file given\nusage: trelharvo-cli report",
                  ""},
        UsageCase{"ReportFormatWithoutValue",
                  {"report", "x.dat", "--format"},
                  64,
                  "trelharvo-cli report: option '--format' needs a value\n",
                  ""},
        UsageCase{"ReportUnknownFormat",
                  {"report", "--format=xml", "x.dat"},
                  64,
                  "trelharvo-cli report: unknown format 'xml'",
                  ""},
        UsageCase{"ReportHelp", {"report", "-h"}, 0, "", "usage: trelharvo-cli report [--format"},
        UsageCase{"DashDashEndsOptions",
                  {"verify", "--", "--fast"},
                  1,
                  "trelharvo-cli: --fast: no such file\n",
                  ""},
        // The program's own arguments.
        UsageCase{"NoCommand", {}, 64, "usage: trelharvo-cli <command> [options]\n", ""},
        UsageCase{"ProgramHelp", {"--help"}, 0, "", "usage: trelharvo-cli <command> [options]\n"},
        UsageCase{"Version", {"--version"}, 0, "", "trelharvo-cli " TREL_VERSION "\n"},
        UsageCase{"VersionTakesNoArgument",
                  {"--version", "x"},
                  64,
                  "trelharvo-cli: --version takes no arguments, not 'x'\n\nusage: trelharvo-cli",
                  ""},
        // -hh is the help at the top level as after a command.
        UsageCase{"ProgramShortHelpDoubled", {"-hh"}, 0, "", "usage: trelharvo-cli <command>"},
        UsageCase{"CommandShortHelpDoubled",
                  {"report", "-hh"},
                  0,
                  "",
                  "usage: trelharvo-cli report [--format"},
        UsageCase{"ExportEmptyDatabaseName",
                  {"export", "--sqlite", "", "x.dat"},
                  64,
                  "trelharvo-cli export: --sqlite needs a file\n",
                  ""},
        UsageCase{"DownloadPortForgotten",
                  {"download", "--port", "--traffic"},
                  64,
                  "trelharvo-cli download: option '--port' needs a value (--port=VALUE for one "
                  "that begins with '-')\n",
                  ""},
        UsageCase{"UnknownCommand",
                  {"frobnicate", "--help"},
                  64,
                  "trelharvo-cli: unknown command 'frobnicate'\n\nusage: trelharvo-cli <command>",
                  ""},
        UsageCase{"CommandHelp",
                  {"download", "--help"},
                  0,
                  "",
                  "usage: trelharvo-cli download --port NAME"},
        UsageCase{"PortsFormat",
                  {"ports", "--format", "csv"},
                  64,
                  "trelharvo-cli ports: unknown format 'csv' (text or jsonl)\n"
                  "usage: trelharvo-cli ports [--format text|jsonl]\n",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a reader that has gone -------------------------------------------------

TEST_F(CliTest, ClosedPipeEndsQuietly) {
  const std::string path = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(3, 2000)));
  // More output than any pipe or stream buffer holds.
  std::vector<std::string> args(3000, path);
  // Each file yields two lines, at least 54 bytes without the path, so 3000 of them come to more
  // than 162000 bytes. The program therefore meets the closed pipe while writing and not just when
  // it ends.
  args.insert(args.begin(), "verify");
  RunResult r = Run(args, Output::ClosedPipe);
  // 141 is 128 + 13, the code by which a shell shows a process ended by SIGPIPE.
  EXPECT_EQ(r.code, 141);
  EXPECT_EQ(r.err, "");

  const std::string big = Write("big.dat", trel::gen::FrameLog(trel::gen::SoundLog(4, 1 << 20)));
  r = Run({"report", "--format", "text", big}, Output::ClosedPipe);
  EXPECT_EQ(r.code, 141);
  // The text report also writes duress numbers to standard error, so the stream need not be empty
  // here. What must be absent is a message of the program itself, and those begin with its name.
  EXPECT_EQ(r.err.find("trelharvo-cli"), std::string::npos) << r.err.substr(0, 200);
}

// --- standard input -----------------------------------------------------------

// trelharvo-cli with `input` as its standard input.
class CliInputTest : public CliTest {
 protected:
  // input is the path of what to connect as standard input, not the text itself. It can be a
  // regular file, which can seek, or the named pipe from PipeOf, which cannot.
  RunResult RunWithInput(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {TRELHARVO_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    trel::test::Streams streams;
    streams.in = input;
    streams.out = dir_ / "in.out";
    streams.err = dir_ / "in.err";
    return trel::test::Run(argv, streams);
  }
};

// A named pipe that a child process fills with the file's bytes.
std::string PipeOf(const std::string& path) {
  const std::string fifo = path + ".fifo";
  // An EXPECT is used because the function returns a string: the ASSERT macros of GoogleTest
  // return without a value and compile only in functions that return void.
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe for writing waits until someone opens it for reading. Done in this
  // process it would block before the program is started; in a child it waits there, and the name
  // can be returned at once.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(fifo.c_str(), O_WRONLY);
    char buf[4096];
    // Ends at the end of the file or on a read error. A short or failed write also ends the copy,
    // so the child does not go on once its reader is gone.
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
      if (::write(out, buf, static_cast<std::size_t>(n)) != n) {
        break;
      }
    }
    ::_exit(0);
  }
  return fifo;
}

TEST_F(CliInputTest, DashReadsStandardInputAsAFile) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const RunResult fromFile = Run({"report", "--format", "csv", path});
  const RunResult fromInput = RunWithInput({"report", "--format", "csv", "-"}, path);
  EXPECT_EQ(fromInput.code, fromFile.code);
  std::vector<std::string> rows = Lines(fromFile.out);
  for (std::string& row : rows) {
    // The rows of the two runs may differ in the file column alone. The path at the start of a row
    // is replaced by a dash, so a row that starts with the path and ,4711 becomes one that starts
    // with -,4711. The header does not start with the path and is left as it is.
    if (row.rfind(path, 0) == 0) {
      row = "-" + row.substr(path.size());
    }
  }
  EXPECT_EQ(Lines(fromInput.out), rows);
  const RunResult verified = RunWithInput({"verify", "-"}, path);
  EXPECT_EQ(verified.code, 2);
  EXPECT_EQ(verified.out, "Verify data from -\n  Bad code detected\n");
  // A pipe cannot seek: the header is read past.
  const std::string sound = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(3, 9000)));
  const RunResult piped = RunWithInput({"verify", "-"}, PipeOf(sound));
  // Collects children that have already ended, so that none stays behind as a zombie. WNOHANG
  // makes the loop stop, without waiting, when no ended child is left.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {  // the pipe's writer
  }
  EXPECT_EQ(piped.code, 0);
  EXPECT_EQ(piped.out, "Verify data from -\n  File Verified ok - took 0 seconds\n");
}

// --- the archive -----------------------------------------------------------------

// A tree of UploadData with every state, and files that are no data files.
class CliArchiveTest : public CliTest {
 protected:
  // Creates the unit and year folders on the way, so a test states a file by its place in the tree
  // alone. The returned path is the full one, as the program prints it.
  std::string Put(const std::string& relative, const Bytes& bytes) {
    const fs::path path = dir_ / "UploadData" / relative;
    fs::create_directories(path.parent_path());
    return trel::test::WriteFile(path, bytes);
  }
  static Bytes Sound(std::uint32_t seed, std::uint32_t unit) {
    return trel::gen::FrameLog(trel::gen::SoundLog(seed, 3000), unit);
  }
  // The upload root is the folder that contains UploadData, not UploadData itself. Further
  // arguments come after it.
  RunResult Archive(std::initializer_list<std::string> more = {}) {
    std::vector<std::string> args = {"archive", "--upload-root", dir_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
};

struct ArchiveRow {
  std::string file;  // under UploadData
  std::string state;
  std::string verdict;
};

TEST_F(CliArchiveTest, EveryStateInAStableOrderOnAnyNumberOfThreads) {
  Put("4711/2026/1221101530.dat", Sound(1, 4711));
  Bytes changed = Sound(2, 4711);
  // The first code stands behind a header of 268 bytes and a block-length word of 4, at offset
  // 272. The name still ends in .dat, so the fault can be found by checking the content alone.
  changed[268 + 4] = 0x7F;  // a bad first code: the stored .dat changed since
  Put("4711/2026/1222080000.dat", changed);
  Put("4711/2025/1231235959.err", trel::gen::DamagedFile(trel::gen::Damage::BadE1Code, 3));
  Put("4711/2026/1223090000.tmp", Sound(4, 4711));
  Put("99/2026/0101000000.dat", Sound(5, 99));
  // From here on the files must not appear in the listing: a name without the digits, an extra
  // ending after .dat, a folder that is no year, and a name of nine digits where ten are needed.
  Put("99/2026/notes.txt", {1, 2, 3});
  Put("99/2026/0101000000.dat.bak", Sound(6, 99));
  Put("99/misc/0101000000.dat", Sound(7, 99));
  Put("99/2026/010100000.dat", Sound(8, 99));
  // Units are ordered by number, so 99 comes before 4711, which would be the other way round as
  // text; within a unit the year and then the name decide. The .tmp file shows that state and
  // verdict are separate: its content is sound, yet the download counts as incomplete.
  const std::vector<ArchiveRow> expected = {
      {"99/2026/0101000000.dat", "sound", "sound"},
      {"4711/2025/1231235959.err", "damaged", "damaged"},
      {"4711/2026/1221101530.dat", "sound", "sound"},
      {"4711/2026/1222080000.dat", "damaged", "damaged"},
      {"4711/2026/1223090000.tmp", "incomplete", "sound"},
  };
  // One thread, fewer threads than the five files, and more threads than files must give the same
  // rows in the same order.
  for (const char* jobs : {"1", "3", "16"}) {
    const RunResult r = Archive({"--format", "csv", "--jobs", jobs});
    // Damaged and incomplete files raise the code to 2, although the command itself succeeded.
    EXPECT_EQ(r.code, 2) << jobs;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(rows.size(), expected.size() + 1) << r.out;
    EXPECT_EQ(rows[0],
              "file,unit_id,downloaded,state,verdict,verifier_line,bytes,records,first_time_utc,"
              "last_time_utc,duress,unit_name");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::string prefix = (dir_ / "UploadData" / expected[i].file).string() + ",";
      ASSERT_EQ(rows[i + 1].rfind(prefix, 0), 0u) << rows[i + 1];
      std::vector<std::string> fields;
      std::stringstream split(rows[i + 1].substr(prefix.size()));
      // The split knows nothing of quotes, which is enough for the columns used. The path has been
      // cut off, so field 0 is unit_id, 1 is downloaded, 2 is state and 3 is verdict.
      for (std::string f; std::getline(split, f, ',');) {
        fields.push_back(f);
      }
      ASSERT_GE(fields.size(), 4u);
      EXPECT_EQ(fields[2], expected[i].state) << rows[i + 1];
      EXPECT_EQ(fields[3], expected[i].verdict) << rows[i + 1];
    }
  }
  const RunResult text = Archive();
  EXPECT_EQ(text.code, 2);
  EXPECT_NE(text.out.find("      changed after it was stored: Bad code detected\n"),
            std::string::npos)
      << text.out;
  // The four files of the unit divide into 1 + 2 + 1; with the one sound file of unit 99 the
  // totals below become 5 files, of which 2 are sound.
  EXPECT_NE(text.out.find("  Unit 4711: 4 files, 1 sound, 2 damaged, 1 incomplete, last download "
                          "2003-07-14T09:05:32\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\nArchive: 2 units, 5 files, 2 sound, 2 damaged, 1 incomplete, last "
                          "download 2003-07-14T09:05:32\n"),
            std::string::npos)
      << text.out;
}

// The configuration file: its upload root when none is given, its unit
// names in the heading; a faulty file stops the command, named with its line.
TEST_F(CliArchiveTest, ConfigFileNamesUnitsAndGivesTheRoot) {
  Put("4711/2026/1221101530.dat", Sound(1, 4711));
  const std::string config =
      trel::test::WriteFile(dir_ / "depot.conf", "[trelharvo]\nupload-root = " + dir_.string() +
                                                     "\n[units]\n4711 = Reefer HX-12\n");
  const RunResult r = Run({"archive", "--config", config});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Unit 4711 (Reefer HX-12)\n", 0), 0u) << r.out;
  const RunResult given = Run({"archive", "--config", config, "--upload-root", "/nonexistent"});
  // The configuration's own root leads to a sound archive and would give 0, so the 1 shows that
  // the missing folder from the command line was used.
  EXPECT_EQ(given.code, 1);  // the option wins

  const std::string bad =
      trel::test::WriteFile(dir_ / "bad.conf", "[trelharvo]\n\nmax-parallel = lots\n");
  const RunResult faulty = Archive({"--config", bad});
  EXPECT_EQ(faulty.code, 64);
  EXPECT_EQ(faulty.out, "");
  EXPECT_EQ(faulty.err, "trelharvo-cli archive: " + bad +
                            ":3: max-parallel is a whole number from 1 to 64, not \"lots\"\n");
}

struct ArchiveExitCase {
  const char* label;
  std::vector<std::string> files;  // .dat sound, .tmp, "bad.dat" for a damaged .dat
  int code;
};
// GoogleTest finds this by its name and parameter types and uses it to print the parameter; the
// label is easier to read in a failure than the struct's bytes.
void PrintTo(const ArchiveExitCase& c, std::ostream* os) { *os << c.label; }

class CliArchiveExit : public CliArchiveTest,
                       public testing::WithParamInterface<ArchiveExitCase> {};

TEST_P(CliArchiveExit, CodeFollowsTheWorstFile) {
  const ArchiveExitCase& c = GetParam();
  // Created even when the case has no files. Otherwise the Empty case would meet a missing folder,
  // which ends with 1, and not an empty archive, which ends with 0.
  fs::create_directories(dir_ / "UploadData");
  int n = 0;
  for (const std::string& kind : c.files) {
    // Counting from 10 keeps the last part at two digits, so the name has the ten digits a data
    // file needs: the first file is 0101000010, the second 0101000011. n has been raised by then,
    // so the seeds below start at 1 and differ from file to file.
    const std::string name = "01010000" + std::to_string(10 + n++);
    if (kind == "bad.dat") {
      Bytes bad = Sound(1, 7);
      // Overwrites the first byte of the first code, behind the 268 header bytes and the 4-byte
      // block length.
      bad[272] = 0xEA;
      Put("7/2026/" + name + ".dat", bad);
    } else {
      // The content is sound whatever the ending, so in the ATmp and AnErr cases the ending alone
      // leads to code 2.
      Put("7/2026/" + name + kind, Sound(static_cast<std::uint32_t>(n), 7));
    }
  }
  const RunResult r = Archive({"--format", "jsonl"});
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  // One line for each file and no header, so an empty archive prints nothing.
  EXPECT_EQ(Lines(r.out).size(), c.files.size());
}

INSTANTIATE_TEST_SUITE_P(Trees, CliArchiveExit,
                         testing::Values(ArchiveExitCase{"Empty", {}, 0},
                                         ArchiveExitCase{"AllSound", {".dat", ".dat"}, 0},
                                         ArchiveExitCase{"ATmp", {".dat", ".tmp"}, 2},
                                         ArchiveExitCase{"AnErr", {".err"}, 2},
                                         ArchiveExitCase{
                                             "ADatChangedSince", {".dat", "bad.dat"}, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliArchiveTest, NoUploadDataFolderExits1) {
  const RunResult r = Archive();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "trelharvo-cli: " + (dir_ / "UploadData").string() + ": no such folder\n");
}

TEST_F(CliArchiveTest, UnreadableFileExits1) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads any file";
  }
  const std::string path = Put("7/2026/0101000000.dat", Sound(1, 7));
  fs::permissions(path, fs::perms::none);
  const RunResult r = Archive({"--format", "csv"});
  EXPECT_EQ(r.code, 1);
  // The row is still written for a file that cannot be opened: its state is unreadable, the
  // verdict column is empty, and the reason stands in the column for the verifier's line.
  EXPECT_NE(r.out.find(",unreadable,,Cannot open file " + path), std::string::npos) << r.out;
}

// A database whose disk fills up: one line that names the database and the
// file it stopped at, not one per file left.
TEST_F(CliArchiveTest, ExportToAFullDiskSaysSoOnceNamingTheDatabase) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  // Mounting needs a privilege that an ordinary user lacks, so the test is skipped without it. The
  // file system holds 1 MiB and is used for the database alone; the upload tree lies outside it
  // and is not limited.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& at;
    // Runs when the test body is left, also after a failed ASSERT, and so before the fixture's
    // temporary folder is destroyed. MNT_DETACH takes the mount out of the tree even if something
    // still has a file open in it.
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  for (std::uint32_t i = 0; i < 30; ++i) {
    // The seconds run from 10 to 39, which gives 30 names that are all valid times.
    Put("4711/2026/12211015" + std::to_string(10 + i) + ".dat",
        trel::gen::FrameLog(trel::gen::SoundLog(i, 20000), 4711));
  }
  const std::string db = (small / "fleet.db").string();
  const RunResult r = Run({"export", "--sqlite", db, "--upload-root", dir_.string()});
  EXPECT_EQ(r.code, 1);
  // With many files left when the space runs out, a program that tried each of them would print
  // one line per file.
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(
      r.err.rfind("trelharvo-cli: cannot write database " + db + ": database or disk is full; " +
                      (dir_ / "UploadData/4711/2026/").string(),
                  0),
      0u)
      << r.err;
  // How many files fit before the disk is full is not fixed, so the message is checked up to the
  // folder and from the ending on, with the file's name between them left open.
  EXPECT_NE(r.err.find(".dat and the files after it were not imported\n"), std::string::npos)
      << r.err;
}

// A unit or year folder that cannot be listed is named with the reason,
// counted in the summary, and the command exits 1 (files are missing).
TEST_F(CliArchiveTest, FolderThatCannotBeOpenedIsNamedCountedAndExits1) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root lists a folder of mode 000";
  }
  Put("4711/2026/1221101530.dat", Sound(1, 4711));
  Put("99/2026/0101000000.dat", Sound(5, 99));
  Put("815/2026/0101000000.dat", Sound(6, 815));
  const fs::path year = dir_ / "UploadData/99/2026";
  const fs::path unit = dir_ / "UploadData/815";
  // The permissions are taken away after the files are written. One folder is a year and the other
  // a whole unit, so both levels of the tree are tried.
  fs::permissions(year, fs::perms::none);
  fs::permissions(unit, fs::perms::none);
  // Units go by number here as well, so the folder of unit 99 is named before that of 815.
  const std::string said = "trelharvo-cli: cannot open folder " + year.string() +
                           ": Permission denied\ntrelharvo-cli: cannot open folder " +
                           unit.string() + ": Permission denied\n";
  RunResult r = Archive();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, said);
  // The dot in the pattern does not match a newline, so the counts and the note on the folders
  // have to be on one line. The unit and file that remain are those of 4711.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nArchive: 1 unit, 1 file, .*, 2 folders could not be read\n$")))
      << r.out;
  r = Archive({"--format", "csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, said);
  // The header and the one file that could be reached. The folders are not given rows; they are
  // named on standard error.
  EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;

  const std::string db = (dir_ / "fleet.db").string();
  r = Run({"export", "--sqlite", db, "--upload-root", dir_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, said);
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("imported 1 files \\([0-9]+ records, [0-9]+ new\\), skipped 0 unchanged "
                        "and 0 copies, 2 folders could not be read\n")))
      << r.out;
}

TEST_F(CliArchiveTest, ExportToSqliteSaysWhatItImportedAndSkipsItTheSecondTime) {
  Put("4711/2026/1221101530.dat", Sound(1, 4711));
  Put("99/2026/0101000000.err", trel::gen::DamagedFile(trel::gen::Damage::BadE1Code, 3));
  const std::string db = (dir_ / "fleet.db").string();
  RunResult r = Run({"export", "--sqlite", db, "--upload-root", dir_.string()});
  // A damaged file is imported like the other and does not raise the code, unlike report and
  // archive, which give 2 for it.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::regex line(
      "imported 2 files \\(([0-9]+) records, ([0-9]+) new\\), skipped 0 unchanged and 0 "
      "copies\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
  // As many rows as the export of both files writes.
  const RunResult csv =
      Run({"report", "--format", "csv", (dir_ / "UploadData/99/2026/0101000000.err").string(),
           (dir_ / "UploadData/4711/2026/1221101530.dat").string()});
  // The first number counts all rows but the header: if the csv report has 100 lines, 99 records
  // are expected here and, without the stop row, 98 new ones below.
  EXPECT_EQ(std::stoul(m[1]), Lines(csv.out).size() - 1);
  // All but the damaged file's stop row are logged records, all new.
  EXPECT_EQ(std::stoul(m[2]), Lines(csv.out).size() - 2);
  r = Run({"export", "--sqlite", db, "--upload-root", dir_.string()});
  // The database remembers the files it has taken, so a second run over the same tree leaves both
  // out and adds no records.
  EXPECT_EQ(r.out, "imported 0 files (0 records, 0 new), skipped 2 unchanged and 0 copies\n");
  EXPECT_EQ(r.code, 0);
  // Files by hand; a missing one is named and the rest imported.
  r = Run({"export", "--sqlite", db, (dir_ / "UploadData/4711/2026/1221101530.dat").string(),
           (dir_ / "nothing.dat").string()});
  // The missing file sets the code to 1 without ending the run: the other file is still looked at
  // and counted as unchanged.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "imported 0 files (0 records, 0 new), skipped 1 unchanged and 0 copies\n");
  EXPECT_NE(r.err.find("nothing.dat: no such file"), std::string::npos) << r.err;
  // A copy under another name is imported once.
  fs::copy_file(dir_ / "UploadData/4711/2026/1221101530.dat", dir_ / "copy.dat");
  r = Run({"export", "--sqlite", db, (dir_ / "copy.dat").string()});
  // The copy has a path the database has not seen but the same content, so it is counted as a copy
  // and not as unchanged.
  EXPECT_EQ(r.out, "imported 0 files (0 records, 0 new), skipped 0 unchanged and 1 copies\n");
  // The files have to come from exactly one source: neither an upload root nor a file is a usage
  // error, and so is giving both.
  EXPECT_EQ(Run({"export", "--sqlite", db}).code, 64);
  EXPECT_EQ(Run({"export", "--sqlite", db, "--upload-root", dir_.string(), "a.dat"}).code, 64);
}

}  // namespace
