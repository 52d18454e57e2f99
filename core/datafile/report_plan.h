// SPDX-License-Identifier: MIT
// The text report with its large-file plan given: for the benchmarks and the
// tests, which set the plan; the programs call report.h.
#pragma once

#include "core/datafile/io.h"
#include "core/datafile/large_file_plan.h"
#include "core/datafile/report.h"
#include "core/datafile/reporting.h"

namespace trel {

// ReportDataFile as `plan` says; the lines and boxes, and their order, are
// those of the one walk whatever the plan.
int ReportDataFile(InputFile& file, ReaderSink& sink, const ReportPlan& plan);

}  // namespace trel
