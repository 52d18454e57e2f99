// SPDX-License-Identifier: MIT
// The archive's rows: one walk per file sums it up as the verifier judges
// it, the state follows the name's extension, and rows keep their order on
// any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/datafile/archive.h"
#include "fixtures.h"

namespace trel {
namespace {

using fixture::Bytes;
using fixture::Cat;
using fixture::EventRec;
using fixture::Frame;
using fixture::Rec;
using fixture::Status;

// A header whose date-time is 21 December 2026 10:15:30 local.
Bytes WithDateTime(Bytes file, double dateTime) {
  // Copying the bits with memcpy keeps the double exact. A numeric cast would turn 46377.43 into
  // the integer 46377 and lose the time of day.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &dateTime, sizeof bits);
  // The eight bytes go to header positions 4 to 11, lowest byte first, whatever the byte order of
  // the host. Positions 0 to 3 hold the unit id and stay as they were. The file passed in must
  // have at least 12 bytes.
  for (int i = 0; i < 8; ++i) {
    file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return file;
}
// The whole part counts days and the fraction is the share of the day gone by: 36000 + 900 + 30 =
// 36930 seconds of 86400, about 0.4274. The divisor must stay a floating-point number, or the
// integer division would give 0 and the time would be midnight.
constexpr double kDec21 = 46377.0 + (10 * 3600 + 15 * 60 + 30) / 86400.0;

// Four records and two filler bytes, with times deliberately out of order (300, 100, 200, 50). The
// earliest time is in the last record and the latest in the first, so a survey that took the first
// and last records instead of the minimum and maximum would be caught. Two of the records carry a
// duress number, 7 and 8.
Bytes SoundFile() {
  return WithDateTime(Frame(Cat({EventRec(0xE003, 300, 2, 7), Status(0x9D, 100), Bytes{0, 0},
                                 EventRec(0xE001, 200, 0, 8), Rec(0xE400, 50, 20)})),
                      kDec21);
}

// Builds what a folder listing would give, except for the size, which callers set themselves when
// they need it. The name must be ten digits with a known extension, because the kind is taken from
// the optional without a check.
ArchiveFile Named(const std::string& unit, const std::string& name) {
  ArchiveFile f;
  f.unit = unit;
  f.year = "2026";
  f.name = name;
  f.path = "/r/UploadData/" + unit + "/2026/" + name;
  f.kind = *ArchiveKindOfName(name);
  return f;
}

// Surveys bytes held in memory under a given file name, so a test can pair any content with any
// extension. The fake clock is what makes "took 0 seconds" in the verifier line repeatable. The
// size is set here because Named leaves it out, and the CSV rows show it.
ArchiveEntry Survey(const Bytes& bytes, const std::string& name) {
  MemoryInputFile input(bytes);
  test::FakeClock clock;
  ArchiveFile file = Named("4711", name);
  file.bytes = bytes.size();
  return SurveyFile(file, input, clock);
}

// The expected unit and date come from the header, the other figures from the walk: 4 records,
// times from 50 to 300 and 2 duress numbers.
TEST(ArchiveSurvey, SumsUpASoundFileInOneRow) {
  const ArchiveEntry e = Survey(SoundFile(), "1221101530.dat");
  EXPECT_EQ(e.state, ArchiveState::Sound);
  EXPECT_EQ(e.sound, true);
  EXPECT_EQ(e.unitId, 4711u);
  EXPECT_EQ(e.downloaded, "2026-12-21T10:15:30");
  EXPECT_EQ(e.verifierLine, "File Verified ok - took 0 seconds");
  EXPECT_EQ(e.records, 4u);  // fillers left out
  EXPECT_EQ(e.firstTime, 50u);
  EXPECT_EQ(e.lastTime, 300u);
  EXPECT_EQ(e.duress, 2u);
}

// The state and the verdict are separate expectations because they can disagree: an .err file that
// verifies is still Damaged, and a .tmp file that verifies is still Incomplete.
struct StateCase {
  const char* label;
  const char* name;
  bool damage;
  ArchiveState state;
  bool sound;
  std::string line;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Without it a failing case would be printed as raw bytes instead of its label.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

class ArchiveStateOf : public ::testing::TestWithParam<StateCase> {};

TEST_P(ArchiveStateOf, NameAndVerdict) {
  const StateCase& c = GetParam();
  Bytes file = SoundFile();
  if (c.damage) {
    // The index adds up to 349: the first record starts at 272, then come the 28-byte event, the
    // 21-byte status, two fillers and the 26-byte event. That is the first byte of the short
    // record, and codes are stored high byte first, so E4 00 becomes E1 00. The three records
    // before it stay readable.
    file[272 + 28 + 21 + 2 + 26] = 0xE1;  // the short record's code becomes 0xE100
  }
  const ArchiveEntry e = Survey(file, c.name);
  EXPECT_EQ(e.state, c.state);
  EXPECT_EQ(e.sound, c.sound);
  EXPECT_EQ(e.verifierLine, c.line);
  // Only a .dat file that fails the walk counts as changed since it was stored. The "Err" case has
  // the same state and verdict as "ChangedDat" but must give false, since its name already said it
  // was damaged.
  EXPECT_EQ(e.changedSinceStored(), c.state == ArchiveState::Damaged && c.sound == false &&
                                        std::string(c.name).ends_with(".dat"));
}

// These strings stand above the suite that uses them, because objects at namespace scope in one
// source file are initialised in the order they are written.
const std::string kOk = "File Verified ok - took 0 seconds";
const std::string kBad = "Bad code detected - Code=$E100";

// Each extension is tried with an intact and a damaged walk. The labels become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ArchiveStateOf,
    ::testing::Values(
        StateCase{"SoundDat", "1221101530.dat", false, ArchiveState::Sound, true, kOk},
        StateCase{"ChangedDat", "1221101530.dat", true, ArchiveState::Damaged, false, kBad},
        StateCase{"Err", "1221101530.err", true, ArchiveState::Damaged, false, kBad},
        StateCase{"ErrThatNowVerifies", "1221101530.err", false, ArchiveState::Damaged, true, kOk},
        StateCase{"SoundTmp", "1221101530.tmp", false, ArchiveState::Incomplete, true, kOk},
        StateCase{"DamagedTmp", "1221101530.tmp", true, ArchiveState::Incomplete, false, kBad}),
    [](const auto& info) { return std::string(info.param.label); });

// Each file here stops the verifier in another way: an oversized block, a code without a length,
// and a header with nothing after it.
TEST(ArchiveSurvey, VerifierLineOfEveryKindOfStop) {
  // A box's two lines become one; a silent stop leaves the first line.
  const Bytes later = fixture::FileBuilder()
                          .Word(4096)
                          .Data(Cat({EventRec(0xE003, 0, 2, 1), Bytes(4068, 0)}))
                          .Word(4097)
                          .Build();
  // The first block is exactly full, 28 bytes of event plus 4068 zeros making 4096, and is
  // accepted. The next length word is one more than that and is refused, so the case pins the
  // limit from both sides.
  EXPECT_EQ(Survey(later, "0101000000.err").verifierLine,
            "BlockError: Block larger than buffer ([24]:4097)");
  // The verifier says nothing about a code without a length, so the line that names the file is
  // the last one it leaves. The export does name this stop, as its "TkWithoutLength" case shows.
  EXPECT_EQ(Survey(Frame(Rec(0xE227, 0, 30)), "0101000000.err").verifierLine,
            "Verify data from /r/UploadData/4711/2026/0101000000.err");
  // With no record walked there is no earliest time. It must be absent rather than 0, because 0 is
  // a valid timestamp.
  const ArchiveEntry header = Survey(fixture::Header(), "0101000000.err");
  EXPECT_EQ(header.verifierLine, "Error: No log data in file");
  EXPECT_EQ(header.records, 0u);
  EXPECT_FALSE(header.firstTime);
}

TEST(ArchiveSurvey, ShortOrOddHeadersGiveNoUnitOrDate) {
  // The unit id needs four bytes and the date-time the eight after them. Two bytes are too few for
  // the first; five bytes reach only one byte into the second.
  EXPECT_FALSE(Survey(Bytes{1, 2}, "0101000000.dat").unitId);
  EXPECT_EQ(Survey(Bytes{1, 2, 3, 4, 5}, "0101000000.dat").downloaded, "");
  // A number far outside the calendar and one that is not a number must both give an empty text.
  // Converting either to an integer unchecked would be undefined behaviour in C++. The rest of the
  // file is intact, so only the date-time can cause the empty result.
  EXPECT_EQ(Survey(WithDateTime(SoundFile(), 1e300), "0101000000.dat").downloaded, "");
  EXPECT_EQ(Survey(WithDateTime(SoundFile(), std::nan("")), "0101000000.dat").downloaded, "");
}

TEST(ArchiveNames, TenDigitsAndAnExtension) {
  // Comparing the optional with a plain kind also checks that it holds a value, as an empty
  // optional equals no kind.
  EXPECT_EQ(ArchiveKindOfName("1221101530.dat"), ArchiveKind::Dat);
  EXPECT_EQ(ArchiveKindOfName("1221101530.err"), ArchiveKind::Err);
  EXPECT_EQ(ArchiveKindOfName("1221101530.tmp"), ArchiveKind::Tmp);
  // Each name breaks one rule: nine digits, eleven digits, capitals in the extension, an unknown
  // extension, a letter O among the digits, a trailing character, no dot, and nothing at all.
  for (const char* other : {"122110153.dat", "12211015300.dat", "1221101530.DAT", "1221101530.txt",
                            "12211O1530.dat", "1221101530.dat~", "1221101530dat", ""}) {
    EXPECT_FALSE(ArchiveKindOfName(other)) << other;
  }
  // A year is judged by its length and by every character being a digit: "26" fails the first and
  // "20x6" the second.
  EXPECT_TRUE(IsArchiveYearName("2026"));
  EXPECT_FALSE(IsArchiveYearName("26"));
  EXPECT_FALSE(IsArchiveYearName("20x6"));
}

TEST(ArchiveOrderTest, UnitsByNumberThenYearThenName) {
  // The names are chosen so that plain text order would fail: as text "100" comes before "99", as
  // numbers after it. A unit folder that is not a number goes behind the numbered ones.
  std::vector<ArchiveFile> files = {Named("4711", "0102000000.dat"), Named("99", "0101000000.dat"),
                                    Named("4711", "0101000000.tmp"), Named("abc", "0101000000.dat"),
                                    Named("100", "0101000000.dat")};
  // The older year gets the later file name, 0102 against 0101, so the expected order holds only
  // if the year is compared before the name.
  files[0].year = "2025";
  std::sort(files.begin(), files.end(), ArchiveOrder);
  std::vector<std::string> order;
  for (const ArchiveFile& f : files) {
    order.push_back(f.unit + "/" + f.year + "/" + f.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"99/2026/0101000000.dat", "100/2026/0101000000.dat",
                                             "4711/2025/0102000000.dat", "4711/2026/0101000000.tmp",
                                             "abc/2026/0101000000.dat"}));
}

TEST(ArchiveSurveyAll, SameRowsOnAnyNumberOfThreadsAndUnreadableFilesSaySo) {
  test::MemoryFileSystem fs;
  std::vector<ArchiveFile> files;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    // The two-digit field keeps the name at ten digits for every i below 40, which Named relies
    // on. With the extension and the closing zero it takes 15 of the 16 characters.
    std::snprintf(name, sizeof name, "01010000%02d.dat", i);
    files.push_back(Named("4711", name));
    // File 17 stays in the list but never enters the file system, so opening it fails while its
    // place among the rows must be kept.
    if (i != 17) {
      Bytes bytes = SoundFile();
      bytes[0] = static_cast<std::uint8_t>(i);  // unit id tells the files apart
      fs.files[files.back().path] = bytes;
    }
  }
  test::FakeClock clock;
  SurveyOptions single;
  single.jobs = 1;
  const std::vector<ArchiveEntry> one = SurveyArchive(files, fs, clock, single);
  // The count is atomic because the progress callback may run on the survey's worker threads.
  std::atomic<std::size_t> calls{0};
  SurveyOptions many;
  many.jobs = 8;
  many.progress = [&](std::size_t done, std::size_t total) {
    // One call is expected per file, the unreadable one included, which makes 40 in all. The calls
    // may overlap, so the test asks only that the count done never passes the total, not that it
    // rises by one each time.
    ++calls;
    EXPECT_LE(done, total);
  };
  const std::vector<ArchiveEntry> eight = SurveyArchive(files, fs, clock, many);
  // The sizes are asserted first because the loop below indexes both results by the position in
  // the input list.
  ASSERT_EQ(one.size(), files.size());
  ASSERT_EQ(eight.size(), files.size());
  EXPECT_EQ(calls.load(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(eight[i].file.path, files[i].path);
    EXPECT_EQ(eight[i].unitId, one[i].unitId);
    EXPECT_EQ(eight[i].state, one[i].state);
    if (i != 17) {
      // Unit 4711 is 18 * 256 + 103, and the test replaced its lowest byte with i. File 5
      // therefore has unit 4608 + 5 = 4613, and a row that landed in another file's place would
      // show a wrong number.
      EXPECT_EQ(eight[i].unitId, 4711u - 4711u % 256u + i) << i;
    }
  }
  EXPECT_EQ(eight[17].state, ArchiveState::Unreadable);
  EXPECT_EQ(eight[17].verifierLine, "Cannot open file " + files[17].path);
  EXPECT_FALSE(eight[17].sound);
  // One unreadable file among sound ones gives 1, not the 2 that damage would give.
  EXPECT_EQ(ArchiveExitCode(eight), 1);
}

// Files handed on while they are found (as the folder listing does, a
// folder at a time) come back in the order found, each with its own row and
// with what opening it filled in.
TEST(ArchiveSurveyAll, FilesSurveyedWhileFoundKeepTheirOrderAndRows) {
  test::MemoryFileSystem fs;
  // The first batch gets files 0 to 4 and the third files 5 to 29. The empty batch in between must
  // neither add a row nor shift the ones after it.
  std::vector<std::vector<ArchiveFile>> batches(3);
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "01010000%02d.dat", i);
    // The unit folders repeat 0, 1, 2, so the order found is not the sorted order. A survey that
    // sorted its files by unit would fail the path checks below.
    ArchiveFile file = Named(std::to_string(i % 3), name);
    Bytes bytes = SoundFile();
    bytes[0] = static_cast<std::uint8_t>(i);
    fs.files[file.path] = bytes;
    batches[i < 5 ? 0 : 2].push_back(file);  // batch 1 is empty
  }
  test::FakeClock clock;
  SurveyOptions options;
  options.jobs = 4;
  // Stands in for the default way of opening and changes the file entry it is given. The size is
  // set nowhere else in this test, so the check on it below proves that the change reaches the
  // returned list.
  options.open = [&fs](ArchiveFile& file) {
    file.bytes = fs.files[file.path].size();
    return fs.OpenRead(file.path);
  };
  const ArchiveSurvey survey = SurveyAsFound(
      [&](const AddFiles& add) {
        // The batches are handed over one call at a time while the survey is under way. They are
        // kept for the comparison afterwards.
        for (const std::vector<ArchiveFile>& batch : batches) {
          add(batch);
        }
      },
      fs, clock, options);
  ASSERT_EQ(survey.files.size(), 30u);
  ASSERT_EQ(survey.entries.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    // Undoes the split into batches: row 5 is the first file of the third batch, row 29 its last
    // at index 24.
    const ArchiveFile& expected = i < 5 ? batches[0][i] : batches[2][i - 5];
    EXPECT_EQ(survey.files[i].path, expected.path);
    EXPECT_EQ(survey.files[i].bytes, SoundFile().size());
    EXPECT_EQ(survey.entries[i].file.path, expected.path);
    EXPECT_EQ(survey.entries[i].state, ArchiveState::Sound);
    EXPECT_EQ(survey.entries[i].unitId.value_or(0) % 256u, i) << i;
  }
}

TEST(ArchiveSurveyAll, CancelledFilesAreLeftUnread) {
  test::MemoryFileSystem fs;
  const std::vector<ArchiveFile> files = {Named("1", "0101000000.dat")};
  // The file exists and is sound, so the row can say "cancelled" only because the flag was seen
  // before the file was read.
  fs.files[files[0].path] = SoundFile();
  test::FakeClock clock;
  // The flag is set before the survey starts, so the outcome does not depend on timing. The survey
  // gets a pointer to it, and it must outlive the call.
  const std::atomic<bool> cancel{true};
  SurveyOptions options;
  options.cancel = &cancel;
  EXPECT_EQ(SurveyArchive(files, fs, clock, options)[0].verifierLine, "cancelled");
}

TEST(ArchiveExit, WorstStateWins) {
  // Builds rows that hold nothing but a state, as the exit code depends on no other field here.
  const auto code = [](std::initializer_list<ArchiveState> states) {
    std::vector<ArchiveEntry> entries;
    for (const ArchiveState s : states) {
      entries.emplace_back().state = s;
    }
    return ArchiveExitCode(entries);
  };
  // An archive without files counts as success. Damaged or incomplete files give 2, and an
  // unreadable file gives 1 only when no such file is present: the larger number wins over the
  // order of the rows.
  EXPECT_EQ(code({}), 0);
  EXPECT_EQ(code({ArchiveState::Sound, ArchiveState::Sound}), 0);
  EXPECT_EQ(code({ArchiveState::Sound, ArchiveState::Incomplete}), 2);
  EXPECT_EQ(code({ArchiveState::Damaged}), 2);
  EXPECT_EQ(code({ArchiveState::Unreadable, ArchiveState::Sound}), 1);
  EXPECT_EQ(code({ArchiveState::Unreadable, ArchiveState::Damaged}), 2);
}

// Drives a module through its whole life: Begin, one Record for each row, End. The recorder must
// be the one the module was made with, or the result would be empty. End has to come before the
// lines are read, because the table writes its closing total there.
std::vector<std::string> Written(ArchiveModule& module, const std::vector<ArchiveEntry>& rows,
                                 const fixture::LineRecorder& out) {
  module.Begin();
  for (const ArchiveEntry& e : rows) {
    module.Record(e);
  }
  module.End();
  return out.lines;
}

// One row for each outcome the formats must show: sound, damaged and unreadable. The first two
// share the header's unit and date and differ in name and content; the third has no header, so its
// unit is known from its folder only.
std::vector<ArchiveEntry> ThreeFiles() {
  ArchiveEntry a = Survey(SoundFile(), "1221101530.dat");
  Bytes bad = SoundFile();
  bad[272 + 28 + 21 + 2 + 26] = 0xE1;
  ArchiveEntry b = Survey(bad, "1222080000.dat");
  ArchiveEntry c = UnreadableEntry(Named("815", "0101000000.tmp"), "Cannot open file x");
  return {a, b, c};
}

TEST(ArchiveOutput, CsvAndJsonLinesRowPerFile) {
  fixture::LineRecorder csvOut;
  // Values that are not known stay empty but keep their commas: the unreadable row has no unit,
  // date, verdict or times, though its folder is called 815. The last column is the unit's name,
  // empty here since no names were given. The damaged row counts the 3 records before the bad
  // code, so its first time is 100 seconds, not 50.
  EXPECT_EQ(Written(*MakeArchiveCsv(csvOut), ThreeFiles(), csvOut),
            (std::vector<std::string>{
                std::string(kArchiveCsvHeader),
                "/r/UploadData/4711/2026/1221101530.dat,4711,2026-12-21T10:15:30,sound,sound,"
                "File Verified ok - took 0 seconds,503,4,1970-01-01T00:00:50Z,"
                "1970-01-01T00:05:00Z,2,",
                "/r/UploadData/4711/2026/1222080000.dat,4711,2026-12-21T10:15:30,damaged,damaged,"
                "Bad code detected - Code=$E100,503,3,1970-01-01T00:01:40Z,1970-01-01T00:05:00Z,2,",
                "/r/UploadData/815/2026/0101000000.tmp,,,unreadable,,Cannot open file x,0,0,,,0,",
            }));
  // JSON Lines has no heading row, so three files give three lines. A value that is not known
  // leaves its key out altogether, where CSV leaves an empty field.
  fixture::LineRecorder jsonOut;
  const std::vector<std::string> json =
      Written(*MakeArchiveJsonLines(jsonOut), ThreeFiles(), jsonOut);
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[2], R"j({"file":"/r/UploadData/815/2026/0101000000.tmp","state":"unreadable",)j"
                     R"j("verifier_line":"Cannot open file x","bytes":0,"records":0,"duress":0})j");
  EXPECT_EQ(
      json[0].rfind(R"j({"file":"/r/UploadData/4711/2026/1221101530.dat","unit_id":4711,)j"
                    R"j("downloaded":"2026-12-21T10:15:30","state":"sound","verdict":"sound",)j",
                    0),
      0u)
      << json[0];
}

// The configuration file's names: by the header's unit, else the unit
// folder's; shown safely in the table, quoted as data in CSV and JSON.
TEST(ArchiveOutput, NamedUnitsInEveryFormat) {
  // The two names hold what each format treats specially: a comma and quotes in one, an escape
  // character in the other. Unit 815 can be matched only by its folder, because its row has no
  // header unit.
  const UnitNames names{{4711, "Reefer HX-12, \"cold\""}, {815, "Van\x1b[2J"}};
  fixture::LineRecorder csvOut;
  const std::vector<std::string> csv =
      Written(*MakeArchiveCsv(csvOut, names), ThreeFiles(), csvOut);
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_TRUE(csv[0].ends_with(",duress,unit_name"));
  // A field with a comma or a quote is put in quotes and its inner quotes are doubled. The escape
  // character in the other name needs no quoting in CSV and goes out as it is.
  EXPECT_TRUE(csv[1].ends_with(",2,\"Reefer HX-12, \"\"cold\"\"\"")) << csv[1];
  EXPECT_TRUE(csv[3].ends_with(",0,Van\x1b[2J")) << csv[3];
  fixture::LineRecorder jsonOut;
  const std::vector<std::string> json =
      Written(*MakeArchiveJsonLines(jsonOut, names), ThreeFiles(), jsonOut);
  EXPECT_TRUE(json[0].ends_with(R"j(,"unit_name":"Reefer HX-12, \"cold\""})j")) << json[0];
  EXPECT_TRUE(json[2].ends_with(R"j(,"unit_name":"Van\u001B[2J"})j")) << json[2];
  fixture::LineRecorder out;
  const std::vector<std::string> table = Written(*MakeArchiveTable(out, names), ThreeFiles(), out);
  EXPECT_EQ(table[0], "Unit 4711 (Reefer HX-12, \"cold\")");
  EXPECT_NE(std::find(table.begin(), table.end(), "Unit 815 (Van\\x1B[2J)"), table.end());
  // Names are given but none for unit 4711, so the heading shows the bare number without empty
  // brackets.
  fixture::LineRecorder unnamed;
  EXPECT_EQ(Written(*MakeArchiveTable(unnamed, {{1, "Other"}}), ThreeFiles(), unnamed)[0],
            "Unit 4711");
}

TEST(ArchiveOutput, TableGroupsByUnitNewestFirstWithSummaries) {
  fixture::LineRecorder out;
  // Units follow the order of the rows, 4711 before 815, while the files within a unit are turned
  // round so that the later file name leads. The unreadable count appears in a summary only when
  // it is not zero.
  const std::vector<std::string> lines = Written(*MakeArchiveTable(out), ThreeFiles(), out);
  const std::string head =
      "  downloaded           state        records  first_time_utc        last_time_utc         "
      "duress  file";
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "Unit 4711", head,
          "  2026-12-21T10:15:30  damaged            3  1970-01-01T00:01:40Z  1970-01-01T00:05:00Z"
          "       2  /r/UploadData/4711/2026/1222080000.dat",
          "      changed after it was stored: Bad code detected - Code=$E100",
          "  2026-12-21T10:15:30  sound              4  1970-01-01T00:00:50Z  1970-01-01T00:05:00Z"
          "       2  /r/UploadData/4711/2026/1221101530.dat",
          "  Unit 4711: 2 files, 1 sound, 1 damaged, 0 incomplete, last download "
          "2026-12-21T10:15:30",
          "", "Unit 815", head,
          "  -                    unreadable         0  -                     -                   "
          "       0  /r/UploadData/815/2026/0101000000.tmp",
          "      cannot be read: Cannot open file x",
          "  Unit 815: 1 file, 0 sound, 0 damaged, 0 incomplete, 1 unreadable, last download "
          "unknown",
          "",
          "Archive: 2 units, 3 files, 1 sound, 1 damaged, 0 incomplete, 1 unreadable, last "
          "download 2026-12-21T10:15:30"}));
  // Each head stands over its column: where a field begins, or where a count ends.
  const std::string& row = lines[2];
  // For text columns the heading and the field start at the same place. For counts the last letter
  // of the heading stands over the last digit, hence + 6 for the seven letters of "records" and +
  // 5 for the six of "duress".
  EXPECT_EQ(head.find("state"), row.find("damaged"));
  EXPECT_EQ(head.find("records") + 6, row.find("3  1970"));
  EXPECT_EQ(head.find("first_time_utc"), row.find("1970-01-01T00:01:40Z"));
  EXPECT_EQ(head.find("duress") + 5, row.find("2  /r/"));
  EXPECT_EQ(head.find("file"), row.find("/r/"));
}

// Folder names are outside text: an escape sequence or a line break in one
// is shown as \xHH, so every row stays one line and steers no terminal.
TEST(ArchiveOutput, TableShowsFolderNamesSafely) {
  // The unit folder carries an escape sequence, and the path gets a line break and a delete
  // character as well. The unit's name shows up in the heading, the row and the summary, so each
  // of those places has to escape it.
  ArchiveEntry e = UnreadableEntry(Named("7\x1b[2J", "0101000000.dat"), "Cannot open file x");
  e.file.path = "/r/Up\nload\x7f/7\x1b[2J/2026/0101000000.dat";
  fixture::LineRecorder out;
  const std::vector<std::string> lines = Written(*MakeArchiveTable(out), {e}, out);
  // Seven lines: the unit, the column heads, the row, its reason, the unit's summary, a blank line
  // and the archive's total.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Unit 7\\x1B[2J");
  EXPECT_NE(lines[2].find("  /r/Up\\x0Aload\\x7F/7\\x1B[2J/2026/0101000000.dat"), std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[4].rfind("  Unit 7\\x1B[2J: 1 file", 0), 0u) << lines[4];
  // Looks at every line, so a place that prints outside text without escaping is caught even if no
  // check above names it.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\n\x1b\x7f"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace trel
