// SPDX-License-Identifier: MIT
// How the walks of a large file are cut up and how many threads they take:
// the verifier's walk cut into parts (SplitPlan), the exports written in
// pieces (ExportPlan) and the command line's text report written in pieces
// (ReportPlan). The defaults are what the programs run; the benchmarks and
// tests set the rest, and the counters are theirs. Every pool's thread count
// comes from the one rule in threads.h (the processors this process may
// use). The words part, piece, mark, checkpoint and the one walk are
// CONTRIBUTING.md's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/datafile/threads.h"

namespace trel {

// The verifier's walk of a file cut into parts (split_walk.h).
struct SplitPlan {
  unsigned threads = 0;  // 0: the machine's cores
  // The parts walked one after another on the calling thread, `threads` of
  // them at most: the same result, for checks that run it very often.
  bool inlineParts = false;
  std::uint64_t minPart = std::uint64_t{4} << 20;  // no part smaller
  // How far a part's guessed walk goes before its checkpoint: far enough
  // that it has fallen in with the file's records.
  std::uint64_t warmUp = std::uint64_t{64} << 10;
  // A guessed chain of block-length words holds over this many bytes...
  std::uint64_t chainSpan = std::uint64_t{16} << 10;
  // ...and records read from a guessed first record over this many.
  std::uint64_t trialSpan = 4096;
  // Where set, the walk notes where it stands about this many bytes apart
  // (SplitWalk::marks).
  std::uint64_t markEvery = 0;
};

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

// The text report of a large file in pieces (report_plan.h): a walk that
// writes nothing notes where it stands about every `pieceBytes` bytes, and
// the lines of each piece from there are written on other threads and
// handed on in order, with at most `ahead` pieces held.
struct ReportPlan {
  std::uint64_t pieceBytes = std::uint64_t{128} << 10;  // 0: one walk
  std::uint64_t least = std::uint64_t{4} << 20;         // files under this take one walk
  unsigned threads = 0;       // threads that write pieces; 0: one fewer than the cores, 4 at most
  std::size_t ahead = 0;      // 0: twice the threads
  bool inlinePieces = false;  // the pieces one after another on the calling thread
  // Where given: how many pieces the lines came in (0: one walk).
  std::size_t* pieces = nullptr;
  // Where given: the most marks held at once (on threads, a few more than
  // `ahead` whatever the file's size).
  std::size_t* mostMarks = nullptr;
};

}  // namespace trel
