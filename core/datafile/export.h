// SPDX-License-Identifier: MIT
// Structured export of data files: one row per record, every family
// measured as the verifier measures it, written by an output module.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/io.h"
#include "core/datafile/record_walk.h"
#include "core/datafile/reporting.h"
#include "core/datafile/split_walk.h"

namespace trel {

// The version of the export's columns and of the database built from them;
// docs/export.md describes each version. A database carries it as its
// user_version.
inline constexpr int kExportSchemaVersion = 1;

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void AddLine(std::string_view line) = 0;
  // Several lines at once, each ended by "\n" (the last one too). By
  // default each goes through AddLine; a sink that writes text may take the
  // block whole.
  virtual void AddLines(std::string_view lines) {
    ForEachLine(lines, [this](std::string_view line) { AddLine(line); });
  }
};

inline constexpr int kExportComplete = 0;
inline constexpr int kExportStopped = 2;  // bad code or block error; last row says so

// Where the rows of a file come from.
struct ExportSource {
  std::string_view file;                // the path as given
  std::optional<std::uint32_t> unitId;  // from the file's header
};

// One row: a walked record; or, last, the held part of a record that runs
// past the data, or what stopped the walk (then `note` says so).
struct ExportRow {
  std::string_view file;
  std::optional<std::uint32_t> unitId;
  std::uint32_t offset = 0;
  std::optional<std::uint16_t> code;
  std::optional<RecordFamily> family;
  std::optional<std::uint32_t> timestamp;
  std::string_view name;  // table name, empty where none
  std::optional<std::uint32_t> duress;
  // Status records: bytes 17 to 20 (digital in, out, latched in, fourth).
  std::optional<std::array<std::uint8_t, 4>> status;
  // "State boarder crossing": the two payload bytes.
  std::optional<std::array<std::uint8_t, 2>> crossing;
  std::string note;  // empty on a walked record
  // A walked record: where it stands in the file, to read it again.
  std::optional<RecordLocation> location;

  [[nodiscard]] bool isRecord() const { return location.has_value(); }
};

// An output format: Begin once, then for each file BeginFile, its rows and
// EndFile, then End once. Rows of several files thus make one table.
class ExportModule {
 public:
  virtual ~ExportModule() = default;
  virtual void Begin() {}
  virtual void BeginFile(const ExportSource& /*source*/) {}
  virtual void Record(const ExportRow& row) = 0;
  virtual void EndFile(int /*result*/) {}
  virtual void End() {}
  // Sends on whatever rows it holds back (EndFile and End do so too).
  virtual void Flush() {}
  // A module that writes the rows of the file begun last exactly as this
  // one does, into `out`, so that a large file's rows can be written on
  // several threads and handed back in order through Rendered(). None where
  // the module must take every row itself.
  [[nodiscard]] virtual std::unique_ptr<ExportModule> RowWriter(LineSink& /*out*/) const {
    return nullptr;
  }
  // Lines a RowWriter wrote, sent on in their place among this module's own.
  virtual void Rendered(std::string_view /*lines*/) {}
};

// CSV with one header row (RFC 4180 quoting), and JSON Lines (one object
// per row; keys left out where the CSV field is empty).
std::unique_ptr<ExportModule> MakeCsvExport(LineSink& out);
std::unique_ptr<ExportModule> MakeJsonLinesExport(LineSink& out);

enum class ExportFormat { Csv, JsonLines };
std::unique_ptr<ExportModule> MakeExportModule(ExportFormat format, LineSink& out);

// The CSV header row.
inline constexpr std::string_view kExportCsvHeader =
    "file,unit_id,offset,code,family,timestamp,time_utc,date,time,name,duress,digital_in,"
    "digital_out,digital_in_latched,status_4,crossing_1,crossing_2,note";

// The unit identifier in a file's header; none when the file is shorter.
std::optional<std::uint32_t> ReadUnitId(InputFile& file);

// Walks the file as the verifier does (the caller has opened it) and hands
// one row per record to `module` between BeginFile and EndFile (fillers are
// padding and get no row). A bad code, a block error or a file with no log
// data ends the rows with one whose note says what stopped them, at its
// record offset, and gives kExportStopped. A last record that runs past the
// data gets a row with what is known of it and a note; the export is then
// complete.
//
// A large file that can be read at any offset, for a module with a
// RowWriter, is walked in pieces on several threads: first a walk (itself
// split) that notes where it stands every split.markEvery bytes, then the
// rows of each piece from where the walk stood, written out in order with
// at most `ahead` pieces held. The rows are those of the one walk.
struct ExportPlan {
  SplitPlan split{.markEvery = std::uint64_t{128} << 10};
  // Threads that write rows (0: the cores, 8 at most: the rows of more
  // come faster than the one thread that hands them on can take them, and a
  // thread held up holds up the rest).
  unsigned threads = 0;
  std::size_t ahead = 0;  // 0: twice the threads
  // Files under this many bytes take one walk.
  std::uint64_t least = std::uint64_t{4} << 20;
  // Where given: how many pieces the rows came in (0: one walk).
  std::size_t* pieces = nullptr;
};
int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module,
               const ExportPlan& plan = {});

// One file on its own: Begin, the file (its unit from its header, no path),
// End.
int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out);

// The last row of a walk that did not end on a whole record: the held part
// of a record that runs past the data (`step` the walk's End with pastData),
// or what stopped the walk (a bad code or block event); as ExportFile writes
// them, file and unit left empty.
ExportRow PastDataRow(const WalkStep& step);
ExportRow StopRow(const WalkStep& step);

// The table name of a code ("" for families without one, and codes without
// a row).
std::string_view RecordName(std::uint16_t code);

// The row of a walked record from its bytes (from its first code byte on,
// a duress receipt number still in place); file and unit left empty.
ExportRow DecodeRecordRow(LeBytes bytes, std::uint32_t offset);

// Reads the record at `at` again and decodes its row; none when what stands
// there is not a whole record (the file changed, or `at` came from
// elsewhere). `scratch` is reused between calls.
std::optional<ExportRow> ReadExportRow(InputFile& file, const RecordLocation& at,
                                       std::vector<std::uint8_t>& scratch);

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line
// break; appended to `out`.
void AppendCsvField(std::string& out, std::string_view field);
// A JSON string literal, quotes included; control bytes and bytes from 0x7F
// up are written as \u00XX (one character per byte); appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace trel
