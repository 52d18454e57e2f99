// SPDX-License-Identifier: MIT
// How a large file's export is cut into pieces: the tuning that the
// benchmarks and tests set, with a counter of the pieces for the tests.
// The shells take the defaults through export.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/datafile/export_formats.h"
#include "core/datafile/export_rows.h"
#include "core/datafile/io.h"
#include "core/datafile/split_walk.h"

namespace trel {

// A large file that can be read at any offset, for a module with a
// RowWriter, is walked in pieces on several threads: first a walk (itself
// split) that notes where it stands every split.markEvery bytes, then the
// rows of each piece from where the walk stood, written out in order with
// at most `ahead` pieces held. The rows are those of the one walk.
struct ExportPlan {
  SplitPlan split{.markEvery = std::uint64_t{128} << 10};
  // Threads that write rows (0: the cores, 8 at most: the rows of more
  // come faster than the one thread that hands them on can take them, and a
  // thread held up holds up the rest).
  unsigned threads = 0;
  std::size_t ahead = 0;  // 0: twice the threads
  // Files under this many bytes take one walk.
  std::uint64_t least = std::uint64_t{4} << 20;
  // Where given: how many pieces the rows came in (0: one walk).
  std::size_t* pieces = nullptr;
};

// ExportFile (export.h) as `plan` says.
int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module,
               const ExportPlan& plan);

}  // namespace trel
