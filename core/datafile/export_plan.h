// SPDX-License-Identifier: MIT
// The export with its large-file plan given (ExportPlan, large_file_plan.h):
// for the benchmarks and tests, which set the plan and read its counter.
// The shells take the defaults through export.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/datafile/export_formats.h"
#include "core/datafile/export_rows.h"
#include "core/datafile/io.h"
#include "core/datafile/large_file_plan.h"

namespace trel {

// ExportFile (export.h) as `plan` says (ExportPlan, large_file_plan.h).
int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module,
               const ExportPlan& plan);

}  // namespace trel
