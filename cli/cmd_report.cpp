// SPDX-License-Identifier: MIT
// trelharvo-cli report [--format FORMAT] FILE...: the report's lines on
// standard output, its message boxes on standard error; or one row per
// record in an export format of the registry.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/readers_io.h"
#include "core/datafile/export.h"
#include "core/datafile/report.h"
#include "platform/posix_files.h"

namespace trel::cli {

int RunReport(const Invocation& args) {
  PrepareOutput();
  PosixFileSystem posix;
  FileSystem& files = posix;  // the walks read ahead in large pieces themselves
  StandardSink sink;
  const std::string format = args.ValueOrDefault("format");
  // One table for all the files: the CSV header once, then every file's rows.
  // The option table took only the report's text or a registered id.
  std::unique_ptr<ExportModule> module;
  if (const ExportFormatInfo* info = FindExportFormat(format)) {
    module = info->make(sink);
    module->Begin();
  }
  const int worst = ForEachFile(args.Operands(), [&](const std::string& path) {
    const std::unique_ptr<InputFile> file = OpenReaderInput(path, files);
    if (!file) {
      return kExitFailure;
    }
    if (!module) {
      return ReportDataFileOnThreads(*file, sink) == kReportComplete ? kExitOk : kExitDamaged;
    }
    const ExportSource source{path, ReadUnitId(*file)};
    return ExportFile(*file, source, *module) == kExportComplete ? kExitOk : kExitDamaged;
  });
  if (module) {
    return FinishOutput(worst, [&] { module->End(); });
  }
  return worst;
}

}  // namespace trel::cli
