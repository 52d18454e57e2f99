#include "core/datafile/verifier.h"

#include <cmath>

#include "core/datafile/record_walk.h"
#include "core/datafile/text_format.h"

namespace trel {
namespace {

// Whole seconds since `start`, truncated; a clock that went back gives 0.
std::uint64_t SecondsSince(double start, const Clock& clock) {
  const double s = (clock.Now() - start) * 86400.0;
  if (!std::isfinite(s) || s <= 0.0) {
    return 0;
  }
  if (s >= 1.8e19) {
    return 0;
  }
  return static_cast<std::uint64_t>(s);
}

int GoodEnding(double start, const Clock& clock, ReaderSink& sink) {
  std::string line = "  File Verified ok - took ";
  AppendDecimal(line, SecondsSince(start, clock));
  line += " seconds";
  sink.AddLine(line);
  return kVerifySound;
}

}  // namespace

int VerifyOpenFile(InputFile& file, const std::string& path, double startTime, const Clock& clock,
                   ReaderSink& sink) {
  sink.AddLine("Verify data from " + path);
  RecordWalker walker(file);
  for (;;) {
    const WalkEvent event = walker.Next();
    const WalkStep& step = walker.step();
    std::string line;
    switch (event) {
      case WalkEvent::Record:
        continue;
      case WalkEvent::End:
        return GoodEnding(startTime, clock, sink);
      case WalkEvent::NoLogData:
        sink.AddLine("  Error: No log data in file");
        return kVerifyDamaged;
      case WalkEvent::HeaderBlockError:
        line = "  BlockError (header)Block larger than buffer (";
        AppendDecimal(line, step.length);
        line += ")";
        sink.AddLine(line);
        return kVerifyDamaged;
      case WalkEvent::BlockError:
        line = "BlockError\r\nBlock larger than buffer ([";
        AppendDecimal(line, step.offset);
        line += "]:";
        AppendDecimal(line, step.length);
        line += ")";
        sink.ShowMessage(line);
        return kVerifyDamaged;
      case WalkEvent::BadCode:
        sink.AddLine("  Bad code detected");
        return kVerifyDamaged;
      case WalkEvent::BadE1Code:
        line = "  Bad code detected - Code=$";
        AppendHex(line, step.code, 4);
        sink.AddLine(line);
        return kVerifyDamaged;
      case WalkEvent::BadExtCode:
        line = "  Bad code detected - $e3";
        AppendHex(line, step.code, 2);
        sink.AddLine(line);
        return kVerifyDamaged;
      case WalkEvent::TkNoLength:
        return kVerifyDamaged;
    }
  }
}

int VerifyDataFile(const std::string& path, FileSystem& fs, const Clock& clock, ReaderSink& sink) {
  const double start = clock.Now();
  if (!fs.FileExists(path)) {
    return GoodEnding(start, clock, sink);
  }
  const std::unique_ptr<InputFile> file = fs.OpenRead(path);
  return VerifyOpenFile(*file, path, start, clock, sink);
}

}  // namespace trel
