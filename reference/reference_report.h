// SPDX-License-Identifier: MIT
// The report's walk written the plain way (see reference_report.cpp).
#pragma once

#include "core/datafile/io.h"
#include "core/datafile/report.h"

namespace trel::reference {

int ReferenceReport(InputFile& file, ReportHandler& handler);

}  // namespace trel::reference
