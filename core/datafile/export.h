// Structured export of a data file: one row per record, every family
// measured as the verifier measures it.
#pragma once

#include <string>
#include <string_view>

#include "core/datafile/io.h"

namespace trel {

enum class ExportFormat { Csv, JsonLines };

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void AddLine(std::string_view line) = 0;
};

inline constexpr int kExportComplete = 0;
inline constexpr int kExportStopped = 2;  // bad code or block error; last row says so

// Walks the file as the verifier does and writes one row per record (fillers
// are padding and get no row): CSV with a header row, or one JSON object per
// line. A bad code or block error ends the export with a row whose "note"
// says what stopped it, at its record offset, and gives kExportStopped; so
// does a file with no log data. A last record that runs past the data gets a
// row with what is known of it and a note, and the export is complete.
int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out);

// The CSV header row.
inline constexpr std::string_view kExportCsvHeader =
    "offset,code,family,timestamp,date,time,name,duress,digital_in,digital_out,"
    "digital_in_latched,status_4,crossing_1,crossing_2,note";

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line
// break; appended to `out`.
void AppendCsvField(std::string& out, std::string_view field);
// A JSON string literal, quotes included; control bytes and bytes from 0x7F
// up are written as \u00XX (one character per byte); appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace trel
