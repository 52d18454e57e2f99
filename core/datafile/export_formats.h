// SPDX-License-Identifier: MIT
// The export's output formats: the module that writes rows, and the
// registry of every format, one row each, that the command line's
// --format, the viewer's export dialog and the documentation read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/datafile/export_rows.h"
#include "core/datafile/reporting.h"
#include "core/text/json_string.h"

namespace trel {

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

// Every output format, in the order of the registry's rows.
enum class ExportFormat : std::uint8_t { Csv, JsonLines, Table };
// How many there are: one more than the last above (the registry's table
// is checked against it when it is compiled).
inline constexpr std::size_t kExportFormatCount = static_cast<std::size_t>(ExportFormat::Table) + 1;

// One row of the registry.
struct ExportFormatInfo {
  ExportFormat format;
  std::string_view id;    // the value of --format
  std::string_view name;  // as a file dialog names it
  // File name endings that pick it, without the dot; the first is its own.
  std::array<std::string_view, 2> extensions;
  // Its module has a RowWriter: a large file's rows are written in pieces
  // on several threads.
  bool inPieces;
  std::unique_ptr<ExportModule> (*make)(LineSink& out);
  std::string_view help;  // what it writes, for the command's help
};

// The registry: one row a format, in the enum's order.
const std::array<ExportFormatInfo, kExportFormatCount>& ExportFormats();
const ExportFormatInfo& ExportFormatRow(ExportFormat format);
// The format whose id is `id`; none for another text.
const ExportFormatInfo* FindExportFormat(std::string_view id);
// The format that a file name ending in `.extension` asks for; none when no
// format claims the ending.
const ExportFormatInfo* ExportFormatOfPath(std::string_view path);

std::unique_ptr<ExportModule> MakeExportModule(ExportFormat format, LineSink& out);

// CSV with one header row (RFC 4180 quoting), and JSON Lines (one object
// per row; keys left out where the CSV field is empty).
std::unique_ptr<ExportModule> MakeCsvExport(LineSink& out);
std::unique_ptr<ExportModule> MakeJsonLinesExport(LineSink& out);
// One aligned line per record, 100 columns wide, for reading: UTC time,
// code, family, name, duress number and the inputs of a status record,
// under a line that names the file (shown safely) and its unit.
std::unique_ptr<ExportModule> MakeTableExport(LineSink& out);

// The CSV header row.
inline constexpr std::string_view kExportCsvHeader =
    "file,unit_id,offset,code,family,timestamp,time_utc,date,time,name,duress,digital_in,"
    "digital_out,digital_in_latched,status_4,crossing_1,crossing_2,note";

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line
// break; appended to `out`.
void AppendCsvField(std::string& out, std::string_view field);

}  // namespace trel
