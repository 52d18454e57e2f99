// SPDX-License-Identifier: MIT
#include "core/datafile/export.h"

#include <memory>

#include "core/datafile/export_pieces.h"
#include "core/datafile/export_plan.h"

namespace trel {

int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module,
               const ExportPlan& plan) {
  module.BeginFile(source);
  int result = kExportComplete;
  try {
    // No value means the file was not taken in pieces and no row has been handed to `module` yet,
    // so the single walk can start from the beginning without duplicates.
    if (const std::optional<int> inPieces = ExportInPieces(file, source, module, plan)) {
      result = *inPieces;
    } else {
      if (plan.pieces != nullptr) {
        *plan.pieces = 0;
      }
      RecordWalker walker(file);
      result = ExportRows(walker, source, module);
    }
  } catch (...) {
    // EndFile is not called on this path, so the held rows need this Flush before the error goes
    // on to the caller.
    module.Flush();  // the rows before a read error still go out
    throw;
  }
  module.EndFile(result);
  return result;
}

int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module) {
  return ExportFile(file, source, module, ExportPlan{});
}

int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out) {
  const std::unique_ptr<ExportModule> module = MakeExportModule(format, out);
  // The unit is read before Begin, so an error in reading it leaves the output without even a
  // header row.
  const ExportSource source{{}, ReadUnitId(file)};
  module->Begin();
  const int result = ExportFile(file, source, *module);
  module->End();
  return result;
}

}  // namespace trel
