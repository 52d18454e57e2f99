#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/export.h"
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

Bytes EveryKind() {
  Bytes config = Rec(0xE304, 1, 30);
  config[19] = 9;  // 9 + 21 = 30 bytes
  config[20] = 0;
  Bytes crossing = EventRec(0xE03B, 0, 2, 5);
  crossing[26] = 12;
  crossing[27] = 34;
  return Frame(
      Cat({EventRec(0xE002, 0, 2), EventRec(0xE003, 86400, 2, 99), Status(0x9D, 3661, {1, 2, 3, 4}),
           crossing, config, Rec(0xE220, 0, 16), Bytes{0}, Rec(0xE400, 0, 20)}));
}

std::vector<std::string> Export(const Bytes& file, ExportFormat format, int* result) {
  MemoryInputFile input(file);
  fixture::LineRecorder out;
  *result = ExportDataFile(input, format, out);
  return out.lines;
}

TEST(Export, CsvRowPerRecordFillersLeftOut) {
  int result = -1;
  EXPECT_EQ(Export(EveryKind(), ExportFormat::Csv, &result),
            (std::vector<std::string>{
                std::string(kExportCsvHeader),
                "0,0xE002,event,0,01/01/1970,00:00:00,Speeding start,,,,,,,,",
                "24,0xE003,event,86400,02/01/1970,00:00:00,Speeding start,99,,,,,,,",
                "48,0x009D,status,3661,01/01/1970,01:01:01,,,1,2,3,4,,,",
                "69,0xE03B,event,0,01/01/1970,00:00:00,State boarder crossing,5,,,,,12,34,",
                "93,0xE304,extended,1,01/01/1970,00:00:01,Config changed,,,,,,,,",
                "123,0xE220,tk-computed,0,01/01/1970,00:00:00,,,,,,,,,",
                "140,0xE400,short,0,01/01/1970,00:00:00,,,,,,,,,",
            }));
  EXPECT_EQ(result, kExportComplete);
}

TEST(Export, JsonLinesObjectPerRecord) {
  int result = -1;
  const std::vector<std::string> lines = Export(EveryKind(), ExportFormat::JsonLines, &result);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1],
            R"j({"offset":24,"code":"0xE003","family":"event","timestamp":86400,)j"
            R"j("date":"02/01/1970","time":"00:00:00","name":"Speeding start","duress":99})j");
  EXPECT_EQ(lines[2], R"j({"offset":48,"code":"0x009D","family":"status","timestamp":3661,)j"
                      R"j("date":"01/01/1970","time":"01:01:01","name":"","digital_in":1,)j"
                      R"j("digital_out":2,"digital_in_latched":3,"status_4":4})j");
  EXPECT_EQ(lines[3], R"j({"offset":69,"code":"0xE03B","family":"event","timestamp":0,)j"
                      R"j("date":"01/01/1970","time":"00:00:00","name":"State boarder crossing",)j"
                      R"j("duress":5,"crossing":[12,34]})j");
  EXPECT_EQ(result, kExportComplete);
}

struct StopCase {
  const char* label;
  Bytes (*file)();
  std::string csv;   // the last CSV row
  std::string json;  // the last JSON line
  int result;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class ExportLastRow : public ::testing::TestWithParam<StopCase> {};

TEST_P(ExportLastRow, SaysWhatAndWhere) {
  const StopCase& c = GetParam();
  int result = -1;
  const std::vector<std::string> csv = Export(c.file(), ExportFormat::Csv, &result);
  ASSERT_GE(csv.size(), 2u);
  EXPECT_EQ(csv.back(), c.csv);
  EXPECT_EQ(result, c.result);
  const std::vector<std::string> json = Export(c.file(), ExportFormat::JsonLines, &result);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), c.json);
  EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExportLastRow,
    ::testing::Values(
        StopCase{
            "BadE1Code",
            [] {
              return Frame(Cat({Status(0x80, 0), Rec(0xE105, 0, 30)}));
            },
            "21,0xE105,bad,,,,,,,,,,,,Bad code detected - Code=$E105",
            R"j({"offset":21,"code":"0xE105","family":"bad","note":"Bad code detected - Code=$E105"})j",
            kExportStopped},
        StopCase{
            "ExtNotInUse", [] { return Frame(Rec(0xE30F, 0, 30)); },
            "0,0xE30F,bad,,,,,,,,,,,,Bad code detected - $e30F",
            R"j({"offset":0,"code":"0xE30F","family":"bad","note":"Bad code detected - $e30F"})j",
            kExportStopped},
        StopCase{
            "TkWithoutLength", [] { return Frame(Rec(0xE227, 0, 30)); },
            "0,0xE227,bad,,,,,,,,,,,,Bad code detected - no length for $E227",
            R"j({"offset":0,"code":"0xE227","family":"bad","note":"Bad code detected - no length for $E227"})j",
            kExportStopped},
        StopCase{"LaterBlockError",
                 [] {
                   return FileBuilder()
                       .Word(4096)
                       .Data(Cat({EventRec(0xE003, 0, 2, 1), Bytes(4068, 0)}))
                       .Word(4097)
                       .Build();
                 },
                 "24,,,,,,,,,,,,,,BlockError: Block larger than buffer ([24]:4097)",
                 R"j({"offset":24,"note":"BlockError: Block larger than buffer ([24]:4097)"})j",
                 kExportStopped},
        StopCase{"HeaderBlockError", [] { return FileBuilder().Word(5000).Build(); },
                 "0,,,,,,,,,,,,,,BlockError (header)Block larger than buffer (5000)",
                 R"j({"offset":0,"note":"BlockError (header)Block larger than buffer (5000)"})j",
                 kExportStopped},
        StopCase{"NoLogData", [] { return fixture::Header(); },
                 "0,,,,,,,,,,,,,,Error: No log data in file",
                 R"j({"offset":0,"note":"Error: No log data in file"})j", kExportStopped},
        StopCase{
            "LastRecordRunsPastTheData",
            [] {
              return FileBuilder().Word(100).Data(Cat({Status(0x80, 0), {0x9D, 5, 0}})).Build();
            },
            "21,0x009D,status,,,,,,,,,,,,record runs past the end of the data",
            R"j({"offset":21,"code":"0x009D","family":"status","note":"record runs past the end of the data"})j",
            kExportComplete},
        StopCase{"CutInItsCode",
                 [] {
                   return FileBuilder().Word(100).Data(Cat({Status(0x80, 0), {0xE1}})).Build();
                 },
                 "21,,,,,,,,,,,,,,record cut short in its code",
                 R"j({"offset":21,"note":"record cut short in its code"})j", kExportComplete}),
    [](const auto& info) { return std::string(info.param.label); });

struct QuoteCase {
  const char* label;
  std::string text;
  std::string csv;
  std::string json;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, CsvAndJson) {
  const QuoteCase& c = GetParam();
  std::string csv;
  AppendCsvField(csv, c.text);
  EXPECT_EQ(csv, c.csv);
  std::string json;
  AppendJsonString(json, c.text);
  EXPECT_EQ(json, c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Quoting,
    ::testing::Values(QuoteCase{"Plain", "Alarm:", "Alarm:", R"j("Alarm:")j"},
                      QuoteCase{"Empty", "", "", R"j("")j"},
                      QuoteCase{"Comma", "a,b", R"j("a,b")j", R"j("a,b")j"},
                      QuoteCase{"Quote", R"j(say "hi")j", R"j("say ""hi""")j", R"j("say \"hi\"")j"},
                      QuoteCase{"LineBreaks", "a\r\nb", "\"a\r\nb\"", R"j("a\r\nb")j"},
                      QuoteCase{"Backslash", R"j(a\b)j", R"j(a\b)j", R"j("a\\b")j"},
                      QuoteCase{"Tab", "a\tb", "a\tb", R"j("a\tb")j"},
                      QuoteCase{"Control", std::string("a\x01", 2), std::string("a\x01", 2),
                                R"j("a\u0001")j"},
                      QuoteCase{"HighByte", "caf\xE9", "caf\xE9", R"j("caf\u00E9")j"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trel
