// trelharvo-cli report [--format text|csv|jsonl] FILE...: the report's lines
// on standard output, its message boxes on standard error; or one row per
// record as CSV or JSON Lines.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/readers_io.h"
#include "core/datafile/export.h"
#include "core/datafile/report.h"
#include "platform/posix_files.h"

namespace trel::cli {
namespace {

constexpr const char* kUsage =
    "usage: trelharvo-cli report [--format text|csv|jsonl] FILE...\n"
    "\n"
    "text (the default): the lines the report window appends, from its line\n"
    "  of hyphens on; duress receipt numbers and block errors (message boxes\n"
    "  in the window) go to standard error.\n"
    "csv, jsonl: one row per record, every record family measured as the\n"
    "  verifier measures it; the walk stops at a bad code or a block error\n"
    "  with a last row that says so. With several files the CSV header row\n"
    "  is written once.\n"
    "\n"
    "exit: 0 the report ran to its end, 2 it stopped at a block error (csv,\n"
    "jsonl: also at a bad code), 1 a file cannot be opened; with several\n"
    "files the highest code of any file (2 over 1 over 0).\n";

// Leaves out the header row of every CSV export but the first.
class CsvHeaderOnce : public LineSink {
 public:
  void StartFile() { firstLine_ = true; }
  void AddLine(std::string_view line) override {
    if (firstLine_) {
      firstLine_ = false;
      if (!header_) {
        header_ = std::string(line);
      } else if (line == *header_) {
        return;
      }
    }
    WriteLine(line);
  }

 private:
  bool firstLine_ = true;
  std::optional<std::string> header_;
};

}  // namespace

int RunReport(const Args& args) {
  const ParsedArgs parsed = ParseReaderArgs(args, true);
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "trelharvo-cli report: %s\n%s", parsed.error.c_str(), kUsage);
    return kExitUsage;
  }
  PrepareOutput();
  PosixFileSystem posix;
  ChunkedFileSystem files(posix);
  StandardSink sink;
  CsvHeaderOnce csv;
  const std::string format = parsed.format;
  return ForEachFile(parsed.paths, [&](const std::string& path) {
    if (!CheckReadablePath(path)) {
      return kExitFailure;
    }
    const std::unique_ptr<InputFile> file = files.OpenRead(path);
    if (format == "text") {
      return ReportDataFile(*file, sink) == kReportComplete ? kExitOk : kExitDamaged;
    }
    int result = kExportComplete;
    if (format == "csv") {
      csv.StartFile();
      result = ExportDataFile(*file, ExportFormat::Csv, csv);
    } else {
      result = ExportDataFile(*file, ExportFormat::JsonLines, sink);
    }
    return result == kExportComplete ? kExitOk : kExitDamaged;
  });
}

}  // namespace trel::cli
