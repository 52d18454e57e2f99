// SPDX-License-Identifier: MIT
// The report: decodes a data file into one readable line per record. The
// walk yields structured records; the text lines are formatted from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/datafile/io.h"
#include "core/datafile/reporting.h"

namespace trel {

inline constexpr int kReportComplete = 0;
inline constexpr int kReportBlockError = 2;

enum class ReportLineKind : std::uint8_t {
  Event,      // prefix + EventTable name (row 29 with its crossing fields)
  TkTable,    // prefix + TkTable name
  Status,     // 0x9C-0x9F: the status line with its four bytes
  OldStatus,  // other status records: prefix + "Old buf rec"
  BadCode,    // prefix + "Bad code"
  DontKnow,   // "[offset] CODE: Dont know"
};

struct ReportRecord {
  std::uint32_t offset = 0;  // record start offset
  std::uint16_t code = 0;
  std::uint32_t timestamp = 0;
  ReportLineKind kind = ReportLineKind::DontKnow;
  std::string_view name;                // table name, empty where none
  std::optional<std::uint32_t> duress;  // duress receipt number
  // Status bytes 17-20 (Status) or the four crossing bytes (row 29).
  std::optional<std::array<std::uint8_t, 4>> fields;
};

class ReportHandler {
 public:
  virtual ~ReportHandler() = default;
  virtual void OnRecord(const ReportRecord& record) = 0;
  // A modal message box (duress receipt number, block error), in the order
  // the report meets them: a duress box comes before its record.
  virtual void OnMessage(std::string_view text) = 0;
};

// Walks the record stream from offset 268 on (the caller has opened the
// file). Returns kReportComplete or kReportBlockError.
int WalkReport(InputFile& file, ReportHandler& handler);

// The text line of a record, as the report window appends it.
std::string FormatReportLine(const ReportRecord& record);
// The same line written into `out` (cleared first), to reuse one string.
void FormatReportLine(const ReportRecord& record, std::string& out);
// The same line written into `text`, which has room for kReportLineMax
// characters; returns its length.
inline constexpr std::size_t kReportLineMax = 160;  // table names are under 64
std::size_t PutReportLine(char* text, const ReportRecord& record);

// The text report: the line of 40 hyphens, then one line per record through
// sink.AddLine, message boxes through sink.ShowMessage.
int ReportDataFile(InputFile& file, ReaderSink& sink);

// The same report; a large file that can be read at any offset is written
// on several threads: a walk that writes nothing notes where it stands, and
// as it goes the lines of each piece from there are written on other
// threads and handed to the sink in order (large_file_plan.h). The lines
// and boxes, and their order, are those of the one walk. For readers that do
// not wait on the sink (the command line): the threads write on while a box
// is shown.
int ReportDataFileOnThreads(InputFile& file, ReaderSink& sink);

}  // namespace trel
