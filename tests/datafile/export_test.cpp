// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/export_plan.h"
#include "core/datafile/tables.h"
#include "core/datafile/timestamp.h"
#include "fixtures.h"

namespace trel {
namespace {

using fixture::Bytes;
using fixture::Cat;
using fixture::EventRec;
using fixture::FileBuilder;
using fixture::Frame;
using fixture::Rec;
using fixture::Status;

// One record for each family that can be exported without a stop, at offsets the export tests
// spell out.
Bytes EveryKind() {
  // Bytes 19 and 20 hold the length of what follows the fixed 21 bytes, low byte first. It must
  // agree with the 30 bytes made here, or the walk would look for the next record in the wrong
  // place.
  Bytes config = Rec(0xE304, 1, 30);
  config[19] = 9;  // 9 + 21 = 30 bytes
  config[20] = 0;
  // The third argument adds two bytes to the 26 of an event record, and in this code they are the
  // two states of the crossing, 12 and 34. In the other events the same two bytes are not
  // exported.
  Bytes crossing = EventRec(0xE03B, 0, 2, 5);
  crossing[26] = 12;
  crossing[27] = 34;
  return Frame(
      Cat({EventRec(0xE002, 0, 2), EventRec(0xE003, 86400, 2, 99), Status(0x9D, 3661, {1, 2, 3, 4}),
           crossing, config, Rec(0xE220, 0, 16), Bytes{0}, Rec(0xE400, 0, 20)}));
}

// One file named a.dat, its unit 4711 as the header says.
std::vector<std::string> Export(const Bytes& file, ExportFormat format, int* result) {
  // Runs one export from Begin to End and returns the lines written. The unit id is read from the
  // same input before the walk starts. The result goes out through the pointer, which must not be
  // null, so that tests can check the rows and the outcome separately.
  MemoryInputFile input(file);
  fixture::LineRecorder out;
  const std::unique_ptr<ExportModule> module = MakeExportModule(format, out);
  module->Begin();
  *result = ExportFile(input, ExportSource{"a.dat", ReadUnitId(input)}, *module);
  module->End();
  return out.lines;
}

// Every row has 18 columns, and a field that a family lacks is left empty. The lone filler byte
// shows only as a gap: the 16-byte record at 123 ends at 139, and the next starts at 140. An event
// moves the offset on by 24 although it takes 28 bytes in the file, so the offset is not a
// position in the file.
TEST(Export, CsvRowPerRecordFillersLeftOut) {
  int result = -1;
  EXPECT_EQ(
      Export(EveryKind(), ExportFormat::Csv, &result),
      (std::vector<std::string>{
          std::string(kExportCsvHeader),
          "a.dat,4711,0,0xE002,event,0,1970-01-01T00:00:00Z,01/01/1970,00:00:00,Speeding "
          "start,,,,,,,,",
          "a.dat,4711,24,0xE003,event,86400,1970-01-02T00:00:00Z,02/01/1970,00:00:00,Speeding "
          "start,99,,,,,,,",
          "a.dat,4711,48,0x009D,status,3661,1970-01-01T01:01:01Z,01/01/1970,01:01:01,,,1,2,3,4,,,",
          "a.dat,4711,69,0xE03B,event,0,1970-01-01T00:00:00Z,01/01/1970,00:00:00,State boarder "
          "crossing,5,,,,,12,34,",
          "a.dat,4711,93,0xE304,extended,1,1970-01-01T00:00:01Z,01/01/1970,00:00:01,Config "
          "changed,,,,,,,,",
          "a.dat,4711,123,0xE220,tk-computed,0,1970-01-01T00:00:00Z,01/01/1970,00:00:00,,,,,,,,,",
          "a.dat,4711,140,0xE400,short,0,1970-01-01T00:00:00Z,01/01/1970,00:00:00,,,,,,,,,",
      }));
  EXPECT_EQ(result, kExportComplete);
}

TEST(Export, JsonLinesObjectPerRecord) {
  int result = -1;
  const std::vector<std::string> lines = Export(EveryKind(), ExportFormat::JsonLines, &result);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(
      lines[1],
      R"j({"file":"a.dat","unit_id":4711,"offset":24,"code":"0xE003","family":"event","timestamp":86400,)j"
      R"j("time_utc":"1970-01-02T00:00:00Z","date":"02/01/1970","time":"00:00:00","name":"Speeding start","duress":99})j");
  EXPECT_EQ(
      lines[2],
      R"j({"file":"a.dat","unit_id":4711,"offset":48,"code":"0x009D","family":"status","timestamp":3661,)j"
      R"j("time_utc":"1970-01-01T01:01:01Z","date":"01/01/1970","time":"01:01:01","name":"","digital_in":1,)j"
      R"j("digital_out":2,"digital_in_latched":3,"status_4":4})j");
  EXPECT_EQ(
      lines[3],
      R"j({"file":"a.dat","unit_id":4711,"offset":69,"code":"0xE03B","family":"event","timestamp":0,)j"
      R"j("time_utc":"1970-01-01T00:00:00Z","date":"01/01/1970","time":"00:00:00","name":"State boarder crossing",)j"
      R"j("duress":5,"crossing":[12,34]})j");
  EXPECT_EQ(result, kExportComplete);
}

// A file that ends early or is refused, with the row that must say so in both formats. The file is
// a plain function pointer, so its lambda can capture nothing; it is called once for each format
// and must build the same bytes each time.
struct StopCase {
  const char* label;
  Bytes (*file)();
  std::string csv;   // the last CSV row
  std::string json;  // the last JSON line
  int result;
};

// Keeps failure messages to the label instead of a dump of the struct's bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class ExportLastRow : public ::testing::TestWithParam<StopCase> {};

// Both formats must return the same result for the same file. Only the last row is compared, as
// the rows before it are ordinary records.
TEST_P(ExportLastRow, SaysWhatAndWhere) {
  const StopCase& c = GetParam();
  int result = -1;
  const std::vector<std::string> csv = Export(c.file(), ExportFormat::Csv, &result);
  // At least the heading and one row must be there, because a lone heading would otherwise pass as
  // the last row. JSON has no heading, so one line is enough there.
  ASSERT_GE(csv.size(), 2u);
  EXPECT_EQ(csv.back(), c.csv);
  EXPECT_EQ(result, c.result);
  const std::vector<std::string> json = Export(c.file(), ExportFormat::JsonLines, &result);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), c.json);
  EXPECT_EQ(result, c.result);
}

// Two kinds of ending are told apart. A code or block that cannot be accepted gives
// kExportStopped, while a last record cut off by the end of the data gives a note but still
// kExportComplete. A row shows as much as is known: offset, code and family for a bad code, only
// the offset for a block error.
INSTANTIATE_TEST_SUITE_P(
    Files, ExportLastRow,
    ::testing::Values(
        StopCase{
            "BadE1Code",
            [] {
              // The status record takes 21 bytes, so the refused code is reported at offset 21.
              // The status row before it is still exported.
              return Frame(Cat({Status(0x80, 0), Rec(0xE105, 0, 30)}));
            },
            "a.dat,4711,21,0xE105,bad,,,,,,,,,,,,,Bad code detected - Code=$E105",
            R"j({"file":"a.dat","unit_id":4711,"offset":21,"code":"0xE105","family":"bad","note":"Bad code detected - Code=$E105"})j",
            kExportStopped},
        StopCase{
            "ExtNotInUse", [] { return Frame(Rec(0xE30F, 0, 30)); },
            "a.dat,4711,0,0xE30F,bad,,,,,,,,,,,,,Bad code detected - $e30F",
            R"j({"file":"a.dat","unit_id":4711,"offset":0,"code":"0xE30F","family":"bad","note":"Bad code detected - $e30F"})j",
            kExportStopped},
        StopCase{
            "TkWithoutLength", [] { return Frame(Rec(0xE227, 0, 30)); },
            "a.dat,4711,0,0xE227,bad,,,,,,,,,,,,,Bad code detected - no length for $E227",
            R"j({"file":"a.dat","unit_id":4711,"offset":0,"code":"0xE227","family":"bad","note":"Bad code detected - no length for $E227"})j",
            kExportStopped},
        StopCase{
            "LaterBlockError",
            [] {
              // The first block is full at 28 + 4068 = 4096 bytes, and the second claims one byte
              // more. The row's offset repeats the 24 in the note's brackets, the count after the
              // one event.
              return FileBuilder()
                  .Word(4096)
                  .Data(Cat({EventRec(0xE003, 0, 2, 1), Bytes(4068, 0)}))
                  .Word(4097)
                  .Build();
            },
            "a.dat,4711,24,,,,,,,,,,,,,,,BlockError: Block larger than buffer ([24]:4097)",
            R"j({"file":"a.dat","unit_id":4711,"offset":24,"note":"BlockError: Block larger than buffer ([24]:4097)"})j",
            kExportStopped},
        StopCase{
            "HeaderBlockError", [] { return FileBuilder().Word(5000).Build(); },
            "a.dat,4711,0,,,,,,,,,,,,,,,BlockError (header)Block larger than buffer (5000)",
            R"j({"file":"a.dat","unit_id":4711,"offset":0,"note":"BlockError (header)Block larger than buffer (5000)"})j",
            kExportStopped},
        StopCase{
            "NoLogData", [] { return fixture::Header(); },
            "a.dat,4711,0,,,,,,,,,,,,,,,Error: No log data in file",
            R"j({"file":"a.dat","unit_id":4711,"offset":0,"note":"Error: No log data in file"})j",
            kExportStopped},
        StopCase{
            "LastRecordRunsPastTheData",
            [] {
              // The length word promises 100 bytes but the file ends after 24: a whole status
              // record and three bytes of the next. The code can still be read, so the row names
              // it and its family, but it gives no timestamp from the incomplete bytes.
              return FileBuilder().Word(100).Data(Cat({Status(0x80, 0), {0x9D, 5, 0}})).Build();
            },
            "a.dat,4711,21,0x009D,status,,,,,,,,,,,,,record runs past the end of the data",
            R"j({"file":"a.dat","unit_id":4711,"offset":21,"code":"0x009D","family":"status","note":"record runs past the end of the data"})j",
            kExportComplete},
        StopCase{
            "CutInItsCode",
            [] {
              // A code that begins with E1 takes two bytes and only the first is there. The row
              // can therefore name neither code nor family, only the offset.
              return FileBuilder().Word(100).Data(Cat({Status(0x80, 0), {0xE1}})).Build();
            },
            "a.dat,4711,21,,,,,,,,,,,,,,,record cut short in its code",
            R"j({"file":"a.dat","unit_id":4711,"offset":21,"note":"record cut short in its code"})j",
            kExportComplete}),
    [](const auto& info) { return std::string(info.param.label); });

// A text with its expected form as a CSV field and as a JSON string, the outer quotes included.
struct QuoteCase {
  const char* label;
  std::string text;
  std::string csv;
  std::string json;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

// Both functions append to the string they are given, so each starts from an empty one here.
TEST_P(Quoting, CsvAndJson) {
  const QuoteCase& c = GetParam();
  std::string csv;
  AppendCsvField(csv, c.text);
  EXPECT_EQ(csv, c.csv);
  std::string json;
  AppendJsonString(json, c.text);
  EXPECT_EQ(json, c.json);
}

// CSV adds quotes only for a comma, a quote or a line break, and otherwise passes the bytes
// through, even if they are not UTF-8. JSON must be valid text, so each bad byte is replaced on
// its own: the two bytes of "CutShort" give two replacement characters, and the four of
// "PastTheLastCharacter" give four, with the "!" after them kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, Quoting,
    ::testing::Values(
        QuoteCase{"Plain", "Alarm:", "Alarm:", R"j("Alarm:")j"},
        QuoteCase{"Empty", "", "", R"j("")j"},
        QuoteCase{"Comma", "a,b", R"j("a,b")j", R"j("a,b")j"},
        QuoteCase{"Quote", R"j(say "hi")j", R"j("say ""hi""")j", R"j("say \"hi\"")j"},
        QuoteCase{"LineBreaks", "a\r\nb", "\"a\r\nb\"", R"j("a\r\nb")j"},
        QuoteCase{"Backslash", R"j(a\b)j", R"j(a\b)j", R"j("a\\b")j"},
        QuoteCase{"Tab", "a\tb", "a\tb", R"j("a\tb")j"},
        QuoteCase{"Control", std::string("a\x01", 2), std::string("a\x01", 2), R"j("a\u0001")j"},
        QuoteCase{"Delete", "a\x7F", "a\x7F", R"j("a\u007F")j"},
        // Valid UTF-8 as it is; a C1 control escaped.
        QuoteCase{"Utf8", "\xC3\xBC dir/\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
                  "\xC3\xBC dir/\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
                  "\"\xC3\xBC dir/\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        QuoteCase{"C1Control", "a\xC2\x85", "a\xC2\x85", R"j("a\u0085")j"},
        // Bytes that are not UTF-8: U+FFFD for each.
        QuoteCase{"Latin1Byte", "caf\xE9", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
        QuoteCase{"LoneFF", "a\xFF", "a\xFF", "\"a\xEF\xBF\xBD\""},
        QuoteCase{"Overlong", "\xC0\xAF", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuoteCase{"Surrogate", "\xED\xA0\x80", "\xED\xA0\x80",
                  "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuoteCase{"PastTheLastCharacter", "\xF4\x90\x80\x80!", "\xF4\x90\x80\x80!",
                  "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\""},
        QuoteCase{"CutShort", "\xE2\x82", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.label); });

// time_utc by the C library's own conversion, for counts across the range
// (the report's DD/MM/YYYY differs from the calendar from 2100 on; this
// does not).
TEST(ExportTimeUtc, MatchesTheCLibrary) {
  // The seed is fixed, so each run checks the same counts and a failure can be repeated.
  std::mt19937 rng(3);
  // The picked counts lie on edges: the last second of a minute and of a day, the leap day of 2000
  // and the day after it, both sides of the signed 32-bit limit, the step from February to March
  // 2100, which has no leap day, and the largest count.
  std::vector<std::uint32_t> counts = {0,          59,         86399,      86400,
                                       951782400,  951868800,  2147483647, 2147483648,
                                       4107542399, 4107542400, 4294967295};
  for (int i = 0; i < 2000; ++i) {
    counts.push_back(static_cast<std::uint32_t>(rng()));
  }
  for (const std::uint32_t t : counts) {
    // Counts from 2147483648 on need a time_t wider than 32 bits. In a signed 32-bit type they
    // would turn negative and give dates before 1970.
    const time_t secs = static_cast<time_t>(t);
    tm utc{};
    ASSERT_NE(gmtime_r(&secs, &utc), nullptr);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string got;
    AppendUtcText(got, t);
    // An assertion rather than an expectation: the first wrong count ends the test, where a
    // general error would otherwise print some two thousand failures.
    ASSERT_EQ(got, expected) << t;
  }
}

// Every family's row carries time_utc after timestamp, and the file and
// unit of the file it came from.
TEST(ExportColumns, EveryFamilyAcrossSeveralFiles) {
  fixture::LineRecorder out;
  // One module serves both files, so Begin and End are called once, around the loop. This is why a
  // single heading row is expected: 1 heading, 7 rows from the first file and 2 from the second.
  const std::unique_ptr<ExportModule> csv = MakeCsvExport(out);
  csv->Begin();
  const Bytes first = EveryKind();
  Bytes second = Frame(Cat({Status(0x85, 4107542400u), EventRec(0xE200, 1, 0)}));
  // The unit id is stored low byte first, so 2A 00 00 00 reads as 42. The other three bytes must
  // be cleared, or parts of the fixture's own unit would remain.
  second[0] = 0x2A;  // unit 42
  second[1] = second[2] = second[3] = 0;
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, Bytes>>{{"first, a.dat", first}, {"b.dat", second}}) {
    // Each file gets an input of its own, and the offsets start again at 0 with it, as the rows of
    // b.dat show. The first name has a comma, so the file column must be quoted in each of its
    // rows.
    MemoryInputFile input(bytes);
    EXPECT_EQ(ExportFile(input, ExportSource{name, ReadUnitId(input)}, *csv), kExportComplete);
  }
  csv->End();
  ASSERT_EQ(out.lines.size(), 1u + 7u + 2u);
  EXPECT_EQ(out.lines[0].rfind("file,unit_id,offset,code,family,timestamp,time_utc,", 0), 0u);
  EXPECT_EQ(
      out.lines[3].rfind("\"first, a.dat\",4711,48,0x009D,status,3661,1970-01-01T01:01:01Z,", 0),
      0u)
      << out.lines[3];
  // 1 March 2100: the calendar's date, where the report's date is a day behind.
  EXPECT_EQ(
      out.lines[8],
      "b.dat,42,0,0x0085,status,4107542400,2100-03-01T00:00:00Z,29/02/2100,00:00:00,,,0,0,0,0,,,");
  EXPECT_EQ(out.lines[9].rfind("b.dat,42,21,0xE200,tk-table,1,1970-01-01T00:00:01Z,", 0), 0u);
}

// The CSV and JSON writers put table and family names out unquoted and
// unescaped; none of them may need it.
TEST(ExportColumns, NoTableNameNeedsQuoting) {
  // Says whether a name comes out unchanged as a CSV field and with nothing but its outer quotes
  // added as a JSON string. An entry that fails here would break the columns or the JSON of every
  // row that uses it.
  const auto plain = [](std::string_view name) {
    std::string csv;
    AppendCsvField(csv, name);
    std::string json;
    AppendJsonString(json, name);
    std::string quoted = "\"";  // appended: GCC 12 warns falsely on chained operator+ at -O2
    quoted += name;
    quoted += '"';
    return csv == name && json == quoted;
  };
  for (const EventRow& row : EventTable) {
    EXPECT_TRUE(plain(row.name)) << row.name;
  }
  for (const EventRow& row : TkTable) {
    EXPECT_TRUE(plain(row.name)) << row.name;
  }
  for (const ExtRow& row : ExtTable) {
    EXPECT_TRUE(plain(row.name)) << row.name;
  }
  // Runs over the numeric values of the families from 0 to Bad, which must therefore stay the last
  // enumerator. A family added behind it would go unchecked.
  for (int f = 0; f <= static_cast<int>(RecordFamily::Bad); ++f) {
    EXPECT_TRUE(plain(FamilyName(static_cast<RecordFamily>(f))));
  }
}

// A row read again from its location alone is the row the walk gave.
TEST(ExportRowAgain, FromItsLocationMatchesTheWalk) {
  fixture::FileBuilder b;
  // Six pieces of 28, 21, 2, 28, 20 and 21 bytes make 120. The config record must stay last,
  // because the two lines below find its length bytes by counting back from the end.
  Bytes log = Cat({EventRec(0xE003, 300, 2, 7), Status(0x9D, 100, {1, 2, 3, 4}), Bytes{0, 0},
                   EventRec(0xE03B, 200, 2, 8), Rec(0xE400, 50, 20), Rec(0xE304, 9, 21)});
  log[log.size() - 21 + 19] = 0;  // config changed: 0 + 21 bytes
  log[log.size() - 21 + 20] = 0;
  // Words everywhere: inside codes, timestamps and duress numbers.
  for (std::size_t at = 0; at < log.size(); at += 3) {
    b.Word(0).Block(Bytes(log.begin() + static_cast<std::ptrdiff_t>(at),
                          log.begin() + static_cast<std::ptrdiff_t>(std::min(at + 3, log.size()))));
  }
  const Bytes file = b.Build();
  // A module that only keeps the rows. It overrides nothing but Record, so the other calls fall
  // back on the base class.
  struct Rows : ExportModule {
    void Record(const ExportRow& row) override { rows.push_back(row); }
    std::vector<ExportRow> rows;
  } walked;
  MemoryInputFile input(file);
  ASSERT_EQ(ExportFile(input, ExportSource{}, walked), kExportComplete);
  // The two filler bytes give no row, which leaves five of the six pieces.
  ASSERT_EQ(walked.rows.size(), 5u);
  std::vector<std::uint8_t> scratch;
  for (const ExportRow& row : walked.rows) {
    // The location is optional in a row, so it is asserted before it is used.
    ASSERT_TRUE(row.location);
    // A fresh input for each row shows that the location alone is enough and that nothing is left
    // over from the walk or from the row before. The scratch buffer, in contrast, is shared by all
    // the reads, so old content in it must not matter.
    MemoryInputFile again(file);
    const std::optional<ExportRow> read = ReadExportRow(again, *row.location, scratch);
    ASSERT_TRUE(read) << row.offset;
    EXPECT_EQ(read->code, row.code);
    EXPECT_EQ(read->timestamp, row.timestamp);
    EXPECT_EQ(read->duress, row.duress);
    EXPECT_EQ(read->status, row.status);
    EXPECT_EQ(read->crossing, row.crossing);
    EXPECT_EQ(read->name, row.name);
  }
  // Compares with known values as well, since the loop above would also pass if both ways of
  // reading were wrong in the same manner.
  EXPECT_EQ(walked.rows[1].status, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  // A location that does not hold a record gives none.
  MemoryInputFile again(file);
  // Two bytes before the end of the file there is no room for a record. The answer must be an
  // empty optional, not a row made from whatever bytes are there.
  EXPECT_FALSE(
      ReadExportRow(again, RecordLocation{file.size() - 2, 0, RecordLocation::kNoWord}, scratch));
}

// A file whose third read fails: the rows of the part read before it still
// reach the sink, and the error goes on to the caller.
TEST(ExportFile, RowsBeforeAReadErrorStillArrive) {
  // The file needs a name of its own: given a temporary, the input would point at bytes that are
  // already gone.
  const Bytes file = fixture::ManyOldStatusRecords();  // the input reads it in place
  fixture::FailsAfterReads input(file, 2);
  fixture::LineRecorder out;
  const std::unique_ptr<ExportModule> csv = MakeCsvExport(out);
  EXPECT_THROW(ExportFile(input, ExportSource{"a.dat", std::nullopt}, *csv), PlatformError);
  // The row count shows that what two reads delivered was passed on before the error left
  // ExportFile, not dropped along with the failed read.
  ASSERT_GT(out.lines.size(), 1000u);
  EXPECT_EQ(out.lines[0].rfind("a.dat,,0,0x0080,", 0), 0u) << out.lines[0];
}

// The registry's rows: found by id and by a file name's ending, and a
// format that says it streams in pieces has the writer that does it.
TEST(ExportRegistry, RowsAreFoundAndSayWhatTheirModulesDo) {
  fixture::LineRecorder out;
  for (const ExportFormatInfo& info : ExportFormats()) {
    // Addresses are compared, not contents, so both lookups must return the registry's own row and
    // not a copy.
    EXPECT_EQ(&ExportFormatRow(info.format), &info);
    EXPECT_EQ(FindExportFormat(info.id), &info);
    for (const std::string_view extension : info.extensions) {
      // An entry of the extension list may be empty and is then skipped. The dot in the folder
      // name checks that only the ending of the path counts.
      if (!extension.empty()) {
        EXPECT_EQ(ExportFormatOfPath("dir.x/a." + std::string(extension)), &info) << extension;
      }
    }
    fixture::LineRecorder pieces;
    // Ties the flag to the behaviour: a format marked as able to work in pieces must supply a row
    // writer, and the others must return null.
    EXPECT_EQ(info.make(out)->RowWriter(pieces) != nullptr, info.inPieces) << info.id;
  }
  // Unknown ids and endings give null. "acsv" and "csv" end in the right letters but have no dot
  // before them, so they do not count as an extension.
  EXPECT_EQ(FindExportFormat("text"), nullptr);
  EXPECT_EQ(ExportFormatOfPath("a.dat"), nullptr);
  EXPECT_EQ(ExportFormatOfPath("acsv"), nullptr);
  EXPECT_EQ(ExportFormatOfPath("csv"), nullptr);
}

// --- the table -------------------------------------------------------------

TEST(ExportTable, OneAlignedLinePerRecordUnderTheFilesHeading) {
  // The unit stands once in the heading instead of in each row, and codes drop their 0x. Duress
  // numbers are aligned to the right, and no line ends in blanks, so a row stops at its last
  // filled column. The crossing's two values are not shown in this format.
  int result = -1;
  EXPECT_EQ(
      Export(EveryKind(), ExportFormat::Table, &result),
      (std::vector<std::string>{
          "a.dat, unit 4711",
          "time (UTC)          code family      name                                         "
          "duress "
          "inputs",
          "1970-01-01 00:00:00 E002 event       Speeding start",
          "1970-01-02 00:00:00 E003 event       Speeding start                                   "
          "99",
          "1970-01-01 01:01:01 009D status                                                         "
          " "
          "01 02 03 04",
          "1970-01-01 00:00:00 E03B event       State boarder crossing                            "
          "5",
          "1970-01-01 00:00:01 E304 extended    Config changed",
          "1970-01-01 00:00:00 E220 tk-computed",
          "1970-01-01 00:00:00 E400 short",
      }));
  EXPECT_EQ(result, kExportComplete);
}

// Several files make one text: a blank line and each file's heading, its
// path shown safely; a note under the name column, or alone on its line.
TEST(ExportTable, NotesAndFilesOneAfterAnother) {
  fixture::LineRecorder out;
  const std::unique_ptr<ExportModule> table = MakeTableExport(out);
  table->Begin();
  const Bytes bad = Frame(Cat({Status(0x80, 0), Rec(0xE105, 0, 30)}));
  MemoryInputFile first(bad);
  // The bad code gets a row with no time, followed by its note on a line of its own. The escape
  // character in the path must come out as the visible text \x1B.
  EXPECT_EQ(ExportFile(first, {"a\x1b[2J.dat", 4711}, *table), kExportStopped);
  const Bytes empty = fixture::Header();
  MemoryInputFile second(empty);
  EXPECT_EQ(ExportFile(second, {"b.dat", std::nullopt}, *table), kExportStopped);
  table->End();
  // The column heading is taken from the output itself, so this test checks only that the second
  // file repeats it. Its exact wording is fixed by the test before this one.
  const std::string head = out.lines[1];
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "a\\x1B[2J.dat, unit 4711",
                           head,
                           "1970-01-01 00:00:00 0080 status                                   "
                           "                       00 00 00 00",
                           "                    E105 bad",
                           "                                     ! Bad code detected - Code=$E105",
                           "",
                           "b.dat, unit unknown",
                           head,
                           "                                     ! Error: No log data in file",
                       }));
}

// Every code, at its widest (the longest time, the largest duress number,
// every input): no line is wider than 100 columns.
TEST(ExportTable, EveryCodeFitsOneHundredColumns) {
  fixture::LineRecorder out;
  const std::unique_ptr<ExportModule> table = MakeTableExport(out);
  table->Begin();
  // The rows are made by hand and given straight to the module, so the file has to be opened by
  // hand as well. The largest unit number makes the heading as wide as it can be for this path.
  table->BeginFile({"a.dat", 4294967295u});
  // All 65536 codes are tried, whether a table names them or not. The counter is wider than 16
  // bits because a 16-bit one would wrap from 0xFFFF to 0 and never end the loop.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    ExportRow row;
    row.code = static_cast<std::uint16_t>(code);
    row.family = FamilyOf(row.code.value());
    row.name = RecordName(row.code.value());
    row.timestamp = 4294967295u;
    // Only codes that carry a duress number get one, and only status records get inputs. Filling
    // every column for each code would measure lines that no file can produce.
    if (ClassifyCode(row.code.value()).duress) {
      row.duress = 4294967295u;
    }
    if (row.family == RecordFamily::Status) {
      row.status = std::array<std::uint8_t, 4>{255, 255, 255, 255};
    }
    table->Record(row);
  }
  table->End();
  for (const std::string& line : out.lines) {
    EXPECT_LE(line.size(), 100u) << line;
    // Reading the last character needs a line that is not empty. That holds here because a blank
    // line comes only before a second file.
    EXPECT_NE(line.back(), ' ') << line;
  }
}

// The table of a file cut into pieces is that of one walk.
TEST(ExportTable, InPiecesAsInOneWalk) {
  Bytes log;
  // Each round adds 28 + 21 = 49 bytes, so the loop ends after 10700 rounds with 524300 bytes,
  // just over half a megabyte. Times and duress numbers rise with i, so a lost, doubled or
  // misplaced row changes the table.
  for (std::uint32_t i = 0; log.size() < (std::size_t{1} << 19); ++i) {
    log = Cat({log, EventRec(0xE003, i, 2, i), Status(0x9D, i, {1, 2, 3, 4})});
  }
  const Bytes file = Frame(log, 4000);
  // Exports the same bytes under a given plan, with a new input, recorder and module each time, so
  // that only the plan differs between the two runs.
  const auto tableOf = [&](const ExportPlan& plan) {
    MemoryInputFile input(file);
    fixture::LineRecorder out;
    const std::unique_ptr<ExportModule> table = MakeTableExport(out);
    table->Begin();
    EXPECT_EQ(ExportFile(input, {"a.dat", 1}, *table, plan), kExportComplete);
    table->End();
    return out.lines;
  };
  std::size_t pieces = 0;
  const std::vector<std::string> inPieces =
      tableOf({.split = {.threads = 3, .minPart = 64 << 10, .markEvery = 16 << 10},
               .threads = 3,
               .least = 0,
               .pieces = &pieces});
  // Proves that the file really was cut. Otherwise the comparison after it could pass by setting
  // one single walk against another.
  EXPECT_GT(pieces, 4u);
  // A least size of 2 to the 40th bytes is far above this file's half megabyte, so this run stays
  // one walk and serves as the reference.
  EXPECT_EQ(inPieces, tableOf({.least = std::uint64_t{1} << 40}));
}

}  // namespace
}  // namespace trel
