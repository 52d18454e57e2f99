// SPDX-License-Identifier: MIT
// The text report of a large file in pieces written on several threads
// (ReportPlan, large_file_plan.h).
#pragma once

#include <optional>

#include "core/datafile/io.h"
#include "core/datafile/large_file_plan.h"
#include "core/datafile/report.h"
#include "core/datafile/report_text.h"

namespace trel::report_parts {

// The report in pieces, as `plan` says; none, and nothing written, where
// the file is too small, cannot be read at any offset, or too few
// processors may be used for pieces to be faster than one walk.
std::optional<int> ReportInPieces(InputFile& file, ReaderSink& sink, TextReport& report,
                                  const ReportPlan& plan);

}  // namespace trel::report_parts
