// SPDX-License-Identifier: MIT
// The verifier's walk on any bytes as a data file. Beyond not crashing: the
// verdict is 0 or 2, and a file is sound exactly when its last line is the
// success line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/datafile/verifier.h"

namespace {

class FixedClock : public trel::Clock {
 public:
  [[nodiscard]] double Now() const override { return 37816.5; }
};

class LastLine : public trel::ReaderSink {
 public:
  void AddLine(std::string_view line) override {
    last.assign(line);
    ++lines;
  }
  void ShowMessage(std::string_view text) override { messages += !text.empty(); }
  std::string last;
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
  return 0;
}
