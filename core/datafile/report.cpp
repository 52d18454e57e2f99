// SPDX-License-Identifier: MIT
#include "core/datafile/report.h"

#include <optional>
#include <string>

#include "core/datafile/report_pieces.h"
#include "core/datafile/report_plan.h"
#include "core/datafile/report_text.h"
#include "core/datafile/report_walk.h"

namespace trel {

using report_parts::DecimalOffsets;
using report_parts::PutLine;
using report_parts::ReportWalk;
using report_parts::TextReport;

int WalkReport(InputFile& file, ReportHandler& handler) {
  ReportWalk<ReportHandler> walk(file, handler);
  return walk.Run();
}

std::size_t PutReportLine(char* text, const ReportRecord& record) {
  DecimalOffsets offsets;
  return static_cast<std::size_t>(PutLine(text, record, offsets) - text);
}

void FormatReportLine(const ReportRecord& record, std::string& out) {
  char text[kReportLineMax];
  out.assign(text, PutReportLine(text, record));
}

std::string FormatReportLine(const ReportRecord& record) {
  std::string line;
  FormatReportLine(record, line);
  return line;
}

int ReportDataFile(InputFile& file, ReaderSink& sink) {
  return ReportDataFile(file, sink, ReportPlan{.pieceBytes = 0});
}

int ReportDataFileOnThreads(InputFile& file, ReaderSink& sink) {
  return ReportDataFile(file, sink, ReportPlan{});
}

int ReportDataFile(InputFile& file, ReaderSink& sink, const ReportPlan& plan) {
  sink.AddLine("----------------------------------------");
  TextReport report(sink);
  int result = kReportComplete;
  try {
    if (const std::optional<int> inPieces =
            report_parts::ReportInPieces(file, sink, report, plan)) {
      result = *inPieces;
    } else {
      if (plan.pieces != nullptr) {
        *plan.pieces = 0;
      }
      ReportWalk<TextReport> walk(file, report);
      result = walk.Run();
    }
  } catch (...) {
    report.Flush();  // the lines before a read error still go out
    throw;
  }
  report.Flush();
  return result;
}

}  // namespace trel
