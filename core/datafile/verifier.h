// SPDX-License-Identifier: MIT
// The file verifier: walks a stored data file record by record and judges
// it sound (0) or damaged (2).
#pragma once

#include <cstdint>
#include <string>

#include "core/datafile/io.h"
#include "core/datafile/reporting.h"

namespace trel {

inline constexpr int kVerifySound = 0;
inline constexpr int kVerifyDamaged = 2;

// Opens the file at `path` through `fs` (a file that cannot be opened raises
// the PlatformError of OpenRead before any line), walks it and closes it.
// A missing file gives only the success line and 0.
int VerifyDataFile(const std::string& path, FileSystem& fs, const Clock& clock, ReaderSink& sink);

// The walk on an opened file, from "Verify data from " + path on.
int VerifyOpenFile(InputFile& file, const std::string& path, double startTime, const Clock& clock,
                   ReaderSink& sink);

// "  File Verified ok - took " + the whole seconds since `startTime` +
// " seconds".
std::string VerifiedOkLine(double startTime, const Clock& clock);

}  // namespace trel
