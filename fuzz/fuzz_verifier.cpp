// SPDX-License-Identifier: MIT
// The verifier's walk on any bytes as a data file. Beyond not crashing: the
// verdict is 0 or 2, and a file is sound exactly when its last line is the
// success line; the lines, boxes and verdict are the plain reference
// walk's, and so are the records walked one by one; and the walk cut into
// small parts ends as the one walk ends, with the same counts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datafile/record_walk.h"
#include "core/datafile/split_walk.h"
#include "core/datafile/verifier.h"
#include "reference/reference_walk.h"

namespace {

class FixedClock : public trel::Clock {
 public:
  [[nodiscard]] double Now() const override { return 37816.5; }
};

class LastLine : public trel::ReaderSink {
 public:
  void AddLine(std::string_view line) override {
    events.emplace_back(line);
    last.assign(line);
    ++lines;
  }
  void ShowMessage(std::string_view text) override {
    messages += !text.empty();
    events.push_back("box: " + std::string(text));
  }
  std::string last;
  std::vector<std::string> events;
  int lines = 0;
  int messages = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trel::MemoryInputFile file({data, size});
  const FixedClock clock;
  LastLine sink;
  const int result = trel::VerifyOpenFile(file, "fuzz.dat", clock.Now(), clock, sink);
  Check(result == trel::kVerifySound || result == trel::kVerifyDamaged);
  Check(sink.lines >= 1 && sink.messages <= 1);
  const bool successLine = sink.last.rfind("  File Verified ok - took ", 0) == 0;
  Check(successLine == (result == trel::kVerifySound));
  Check(sink.messages == 0 || result == trel::kVerifyDamaged);

  // The plain walk over the same bytes: the same story, record by record
  // (unless it would have read outside its own buffer, where the fast
  // walk's rules for such reads decide).
  const trel::reference::ReferenceOutcome ref =
      trel::reference::ReferenceVerify({data, size}, "fuzz.dat");
  if (!ref.readOutside) {
    Check(sink.events == ref.events);
    Check(result == ref.verdict);
    trel::MemoryInputFile stepped({data, size});
    trel::RecordWalker steps(stepped, true);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> records;
    while (steps.Next() == trel::WalkEvent::Record) {
      records.emplace_back(static_cast<std::uint32_t>(steps.step().offset), steps.step().code);
    }
    Check(records == ref.records);
  }

  trel::MemoryInputFile once({data, size});
  trel::RecordWalker walker(once);
  trel::RecordTally expected;
  const trel::WalkEvent event = walker.SkipRecords(&expected);
  trel::MemoryInputFile shared({data, size});
  trel::RecordTally tally;
  const trel::SplitWalk split = trel::SkipRecordsSplit(shared, &tally,
                                                       {.threads = 4,
                                                        .inlineParts = true,
                                                        .minPart = 256,
                                                        .warmUp = 96,
                                                        .chainSpan = 128,
                                                        .trialSpan = 64});
  Check(split.event == event);
  Check(event == trel::WalkEvent::End ||
        (split.step.offset == walker.step().offset && split.step.length == walker.step().length &&
         split.step.code == walker.step().code));
  Check(tally.records == expected.records && tally.duress == expected.duress);
  Check(tally.firstTime == expected.firstTime && tally.lastTime == expected.lastTime);
  return 0;
}
