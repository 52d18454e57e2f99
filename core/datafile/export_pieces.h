// SPDX-License-Identifier: MIT
// The rows behind ExportFile: those of one walk on the calling thread, or
// those of a large file cut into pieces that threads write at once, handed
// on in the file's order.
#pragma once

#include <optional>

#include "core/datafile/export_plan.h"
#include "core/datafile/record_walk.h"
#include "core/datafile/split_walk.h"

namespace trel {

// The rows of `walker` from where it stands on, to `module`, until it
// stands at or past `to.state.start` (then none: the caller sees where it
// stands) or the walk is over (then the file's result).
std::optional<int> ExportRowsUntil(RecordWalker& walker, const ExportSource& source,
                                   ExportModule& module, const WalkMark* to);

// The rows of `walker` to its end or stop; the file's result.
inline int ExportRows(RecordWalker& walker, const ExportSource& source, ExportModule& module) {
  return *ExportRowsUntil(walker, source, module, nullptr);
}

// The whole file's rows in pieces, as `plan` says; none, and nothing
// written, where the file is too small, cannot be read at any offset, or the
// module has no RowWriter.
std::optional<int> ExportInPieces(InputFile& file, const ExportSource& source, ExportModule& module,
                                  const ExportPlan& plan);

}  // namespace trel
