// SPDX-License-Identifier: MIT
#include "core/datafile/verifier.h"

#include <cmath>

#include "core/datafile/record_walk.h"
#include "core/datafile/split_walk.h"
#include "core/datafile/text_format.h"
#include "core/text/shown_text.h"

namespace trel {
namespace {

// Whole seconds since `start`, truncated; a clock that went back gives 0.
std::uint64_t SecondsSince(double start, const Clock& clock) {
  // Clock values count days, so the difference is scaled by 86400 seconds a day: half a day apart
  // gives 43200.
  const double s = (clock.Now() - start) * 86400.0;
  if (!std::isfinite(s) || s <= 0.0) {
    return 0;
  }
  // Converting a double that does not fit is undefined, so the limit sits just under 2^64, about
  // 1.845e19.
  if (s >= 1.8e19) {
    return 0;
  }
  return static_cast<std::uint64_t>(s);
}

int GoodEnding(double start, const Clock& clock, ReaderSink& sink) {
  sink.AddLine(VerifiedOkLine(start, clock));
  return kVerifySound;
}

}  // namespace

std::string VerifiedOkLine(double startTime, const Clock& clock) {
  std::string line = "  File Verified ok - took ";
  AppendDecimal(line, SecondsSince(startTime, clock));
  line += " seconds";
  return line;
}

int VerifyOpenFile(InputFile& file, const std::string& path, double startTime, const Clock& clock,
                   ReaderSink& sink) {
  sink.AddLine("Verify data from " + ShownText(path));
  const SplitWalk walk = SkipRecordsSplit(file, nullptr);
  // Reaching the end of the records is the sole way to a sound verdict; another stop returns
  // damaged below, even when DescribeStop yields neither a line nor a box.
  if (walk.event == WalkEvent::End) {
    return GoodEnding(startTime, clock, sink);
  }
  const StopText stop = DescribeStop(walk.step);
  if (stop.form == StopText::Form::Line) {
    sink.AddLine("  " + stop.text);
  } else if (stop.form == StopText::Form::Box) {
    sink.ShowMessage(stop.text);
  }
  return kVerifyDamaged;
}

int VerifyDataFile(const std::string& path, FileSystem& fs, const Clock& clock, ReaderSink& sink) {
  // Taken before the open, so the reported seconds include opening the file.
  const double start = clock.Now();
  if (!fs.FileExists(path)) {
    return GoodEnding(start, clock, sink);
  }
  // Owned by this call and released on return, so Download::Completion renames the file only after
  // the verifier has let go of it.
  const std::unique_ptr<InputFile> file = fs.OpenRead(path);
  return VerifyOpenFile(*file, path, start, clock, sink);
}

}  // namespace trel
