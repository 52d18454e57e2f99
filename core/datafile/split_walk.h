// SPDX-License-Identifier: MIT
// The verdict of a whole walk over a large file, found on several threads:
// the file is cut into parts, and each part's walk begins at a guess of
// where its block-length words and records stand, walks a short way to a
// checkpoint, and walks on from there to the next part's checkpoint. The
// walk before a part that comes to that checkpoint standing exactly as the
// part's own walk stood there (WalkState) would go on exactly as the part's
// walk went on, so the part's records and stop are the file's. Where a guess
// is wrong or the two do not meet, the walk before it simply goes on
// through the part: the result is always that of one walk from the header.
#pragma once

#include <cstdint>
#include <vector>

#include "core/datafile/io.h"
#include "core/datafile/large_file_plan.h"
#include "core/datafile/record_walk.h"

namespace trel {

// Where the one walk from the header stood between two records: a walk
// resumed there (RecordWalker::Resume) goes on as it went on.
struct WalkMark {
  WalkState state;
  std::uint64_t offset = 0;  // the record offset there
  std::uint64_t held = 0;    // RecordWalker::HeldDigest() there
};

struct SplitWalk {
  WalkEvent event = WalkEvent::End;  // never Record
  // The stop's details as RecordWalker::step() gives them, without bytes.
  WalkStep step;
  std::size_t parts = 1;  // how many parts the file was cut into
  std::size_t taken = 1;  // of them, how many parts' own walks the result took
  // With SplitPlan::markEvery: places the walk stood, in file order, about
  // that far apart, for walking the file again in pieces.
  std::vector<WalkMark> marks;
};

// What RecordWalker(file).SkipRecords(tally) gives, and its step. Files that
// cannot be read at an offset, or too small to split, take one walk.
SplitWalk SkipRecordsSplit(InputFile& file, RecordTally* tally, const SplitPlan& plan = {});

}  // namespace trel
